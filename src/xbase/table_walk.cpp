// The walk side by side: the records of a large table are read from its
// mapping and made into text by several threads, while the thread that
// walks hands what they made on in walk order and finds the records of the
// parts to come.
#include <algorithm>
#include <cstring>
#include <thread>

#include "xbase/side_by_side.h"
#include "xbase/table_impl.h"

namespace xbase {

namespace {

// Records one thread makes at a time: the text of a part stays within a
// few hundred kilobytes.
constexpr std::size_t kRecordsPerPart = 4096;
// Below this many records the walk stays on one thread.
constexpr long kWalkAloneBelow = 4 * static_cast<long>(kRecordsPerPart);
// The threads of a walk side by side: one takes and finds, the others
// make; as many as the machine runs at once, up to sixteen.
std::size_t WalkThreads() {
  return std::min<std::size_t>(16, std::max(1u, std::thread::hardware_concurrency()));
}
// Records ahead whose first lines are asked for while one is made.
constexpr std::size_t kRecordLookahead = 8;

}  // namespace

struct WalkPart {
  std::vector<std::uint32_t> records;
  std::string made;
  std::vector<std::size_t> ends;  // of each record's bytes in made
};

// Parts that go through the walk together: found, then made, then taken.
struct WalkRound {
  std::vector<WalkPart> parts;
  std::size_t used = 0;
};

RecordFields::RecordFields(const std::vector<std::unique_ptr<Field>>& layout) {
  fields_.reserve(layout.size());
  for (const auto& field : layout) {
    fields_.push_back(std::make_unique<Field>(nullptr, field->Length(), field->Type(),
                                              field->Decimals(), field->Name(), nullptr));
  }
}

const Field* RecordFields::FieldByNumber(int number) const {
  if (number < 1 || number > static_cast<int>(fields_.size())) return nullptr;
  return fields_[static_cast<std::size_t>(number - 1)].get();
}

void RecordFields::Show(const char* record, long number) {
  char* bytes = const_cast<char*>(record);  // read only: no owner to tell of a change
  for (std::size_t i = 0; i < fields_.size(); ++i) fields_[i]->Rebind(bytes + offsets_[i]);
  record_number_ = number;
}

std::unique_ptr<RecordFields> TableImpl::NewRecordFields() const {
  auto fields = std::make_unique<RecordFields>(fields_);
  for (const auto& descriptor : descriptors_) fields->offsets_.push_back(descriptor.offset);
  return fields;
}

int TableImpl::WalkOneByOne(SideBySideWalk& walk) {
  std::unique_ptr<RecordFields> fields = NewRecordFields();
  std::string made;
  int r = GoTop();
  for (; r == 0; r = Skip(1)) {
    fields->Show(CurrentBytes(), current_);
    made.clear();
    walk.Make(*fields, &made);
    const std::size_t end = made.size();
    walk.Take(made.data(), &end, 1);
  }
  return r == kEndOfTable ? kOk : r;
}

int TableImpl::FindWalkRecords(MdxCursor* cursor, bool* started, WalkRound* round) {
  round->used = 0;
  int status = kOk;
  while (round->used < round->parts.size() && status == kOk) {
    WalkPart& part = round->parts[round->used];
    part.records.resize(kRecordsPerPart);
    std::size_t got = 0;
    if (selected_ == nullptr) {
      const auto left = static_cast<std::size_t>(record_count_) - cursor->record;
      got = std::min(left, kRecordsPerPart);
      for (std::size_t i = 0; i < got; ++i) part.records[i] = ++cursor->record;
      if (got < kRecordsPerPart) status = kEndOfTable;
    } else {
      if (!*started) {
        *started = true;
        status = selected_->mdx->First(cursor);
        if (status == kOk) part.records[got++] = cursor->record;
      }
      if (status == kOk) {
        std::size_t more = 0;
        status = selected_->mdx->NextRecords(cursor, part.records.data() + got,
                                             kRecordsPerPart - got, &more);
        got += more;
      }
    }
    // A record the table does not hold ends the walk before it, as a move
    // onto it would.
    for (std::size_t i = 0; i < got; ++i) {
      const std::uint32_t record = part.records[i];
      if (record < 1 || record > static_cast<std::uint32_t>(record_count_)) {
        got = i;
        status = Fail(kErrorRecordNumber, "record " + std::to_string(record) + " is outside the " +
                                              std::to_string(record_count_) + " records");
        break;
      }
    }
    part.records.resize(got);
    if (got > 0) ++round->used;
  }
  return status;
}

void TableImpl::MakeWalkPart(SideBySideWalk& walk, RecordFields& fields, WalkPart* part) const {
  const auto length = static_cast<std::size_t>(record_length());
  part->made.clear();
  part->ends.clear();
  const std::size_t count = part->records.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kRecordLookahead < count)
      dbf_.PrefetchMapped(RecordOffset(static_cast<long>(part->records[i + kRecordLookahead])),
                          length, false);
    const long record = static_cast<long>(part->records[i]);
    fields.Show(dbf_.Mapped(RecordOffset(record), length), record);
    walk.Make(fields, &part->made);
    part->ends.push_back(part->made.size());
  }
}

void TableImpl::TakeWalkRound(SideBySideWalk& walk, WalkRound* round) {
  for (std::size_t p = 0; p < round->used; ++p) {
    const WalkPart& part = round->parts[p];
    walk.Take(part.made.data(), part.ends.data(), part.ends.size());
  }
  round->used = 0;
}

bool TableImpl::MapWholeTable() {
  const auto bytes = static_cast<std::size_t>(record_count_) * record_length();
  if (dbf_.Mapped(RecordOffset(1), bytes) != nullptr) return true;
  LeaveView();
  return dbf_.Map(writable_) && dbf_.Mapped(RecordOffset(1), bytes) != nullptr;
}

int TableImpl::WalkSideBySide(SideBySideWalk& walk) {
  if (!open_) return kErrorNoTable;
  if (int r = Commit(); r < 0) return r;
  // The records are read where the file holds them.
  if (int r = FlushJournal(); r != kOk) return r;
  const std::size_t threads = WalkThreads();
  if (record_count_ < kWalkAloneBelow || threads < 2 || !MapWholeTable()) return WalkOneByOne(walk);
  // While the makers make one round, this thread takes the round made
  // before and finds the records of the next (a tag that cannot be read
  // says so on the console, which only this thread writes): three rounds
  // are in use at a time.
  const std::size_t makers = threads - 1;
  std::vector<std::unique_ptr<RecordFields>> fields;
  for (std::size_t i = 0; i < makers; ++i) fields.push_back(NewRecordFields());
  WalkRound rounds[3];
  for (WalkRound& round : rounds) round.parts.resize(makers);
  MdxCursor cursor;
  bool started = false;
  int found = FindWalkRecords(&cursor, &started, &rounds[0]);
  for (std::size_t step = 0; rounds[step % 3].used > 0 || rounds[(step + 2) % 3].used > 0; ++step) {
    WalkRound& making = rounds[step % 3];
    WalkRound& finding = rounds[(step + 1) % 3];
    WalkRound& taking = rounds[(step + 2) % 3];
    RunSideBySide(threads, [&](std::size_t thread) {
      if (thread == 0) {
        TakeWalkRound(walk, &taking);
        if (found == kOk) found = FindWalkRecords(&cursor, &started, &finding);
      } else if (thread - 1 < making.used) {
        MakeWalkPart(walk, *fields[thread - 1], &making.parts[thread - 1]);
      }
    });
  }
  current_ = 0;
  cursor_on_current_ = false;
  return found == kEndOfTable ? kOk : found;
}

}  // namespace xbase
