// The walk side by side: the records of a large table are read from its
// mapping and made into text by several threads, while the thread that
// walks finds the records of the parts to come and hands what was made on
// in walk order.
#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "xbase/side_by_side.h"
#include "xbase/table_impl.h"

namespace xbase {

namespace {

// Records one thread makes at a time: the text of a part stays within a
// few hundred kilobytes.
constexpr std::size_t kRecordsPerPart = 4096;
// Below this many records the walk stays on one thread.
constexpr long kWalkAloneBelow = 4 * static_cast<long>(kRecordsPerPart);
// The threads of a walk side by side: one finds and takes (and makes
// while it would wait), the others make.
constexpr std::size_t kMostWalkThreads = 16;
// Records ahead whose first lines are asked for while one is made.
constexpr std::size_t kRecordLookahead = 8;

}  // namespace

struct WalkPart {
  std::vector<std::uint32_t> records;
  std::string made;
  std::vector<std::size_t> ends;  // of each record's bytes in made
};

// The parts of a walk side by side on their way, in a ring: found by the
// walking thread, made by whichever thread claims them first, taken in
// order by the walking thread.  Counts are of parts since the walk began.
struct WalkPipeline {
  explicit WalkPipeline(std::size_t slots) : parts(slots), made(slots, 0) {}
  ~WalkPipeline() {
    pthread_cond_destroy(&done);
    pthread_cond_destroy(&work);
    pthread_mutex_destroy(&mutex);
  }
  WalkPart& Part(std::size_t sequence) { return parts[sequence % parts.size()]; }

  std::vector<WalkPart> parts;
  std::vector<char> made;  // of each slot's part
  std::size_t found = 0;
  std::size_t claimed = 0;
  std::size_t taken = 0;  // only the walking thread reads and writes it
  bool finished = false;  // no part is found any more
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // a part to make, or the end
  pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // a part made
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

int TableImpl::FindWalkPart(MdxCursor* cursor, bool* started, WalkPart* part) {
  part->records.resize(kRecordsPerPart);
  std::size_t got = 0;
  int status = kOk;
  if (selected_ == nullptr) {
    const auto left = static_cast<std::size_t>(record_count_) - cursor->record;
    got = std::min(left, kRecordsPerPart);
    for (std::size_t i = 0; i < got; ++i) part->records[i] = ++cursor->record;
    if (got < kRecordsPerPart) status = kEndOfTable;
  } else {
    if (!*started) {
      *started = true;
      status = selected_->mdx->First(cursor);
      if (status == kOk) part->records[got++] = cursor->record;
    }
    if (status == kOk) {
      std::size_t more = 0;
      status = selected_->mdx->NextRecords(cursor, part->records.data() + got,
                                           kRecordsPerPart - got, &more);
      got += more;
    }
  }
  // A record the table does not hold ends the walk before it, as a move
  // onto it would.
  for (std::size_t i = 0; i < got; ++i) {
    const std::uint32_t record = part->records[i];
    if (record < 1 || record > static_cast<std::uint32_t>(record_count_)) {
      got = i;
      status = FailOutsideRecords(record);
      break;
    }
  }
  part->records.resize(got);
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

bool TableImpl::MapWholeTable() {
  const auto bytes = static_cast<std::size_t>(record_count_) * record_length();
  if (dbf_.Mapped(RecordOffset(1), bytes) != nullptr) return true;
  LeaveView();
  return dbf_.Map(writable_) && dbf_.Mapped(RecordOffset(1), bytes) != nullptr;
}

void TableImpl::MakeWalkParts(SideBySideWalk& walk, RecordFields& fields,
                              WalkPipeline* pipeline) const {
  pthread_mutex_lock(&pipeline->mutex);
  for (;;) {
    while (pipeline->claimed == pipeline->found && !pipeline->finished)
      pthread_cond_wait(&pipeline->work, &pipeline->mutex);
    if (pipeline->claimed == pipeline->found) break;
    const std::size_t sequence = pipeline->claimed++;
    pthread_mutex_unlock(&pipeline->mutex);
    MakeWalkPart(walk, fields, &pipeline->Part(sequence));
    pthread_mutex_lock(&pipeline->mutex);
    pipeline->made[sequence % pipeline->parts.size()] = 1;
    pthread_cond_broadcast(&pipeline->done);
  }
  pthread_mutex_unlock(&pipeline->mutex);
}

int TableImpl::FindAndTakeWalkParts(SideBySideWalk& walk, RecordFields& fields,
                                    WalkPipeline* pipeline) {
  WalkPipeline& p = *pipeline;
  MdxCursor cursor;
  bool started = false;
  int status = kOk;
  for (;;) {
    // Parts are found as long as the ring has room for them.
    while (status == kOk && p.found - p.taken < p.parts.size()) {
      WalkPart& part = p.Part(p.found);
      status = FindWalkPart(&cursor, &started, &part);
      if (part.records.empty()) break;
      pthread_mutex_lock(&p.mutex);
      p.made[p.found % p.parts.size()] = 0;
      ++p.found;
      pthread_cond_signal(&p.work);
      pthread_mutex_unlock(&p.mutex);
    }
    pthread_mutex_lock(&p.mutex);
    if (status != kOk && !p.finished) {
      p.finished = true;
      pthread_cond_broadcast(&p.work);
    }
    if (p.taken == p.found) {
      pthread_mutex_unlock(&p.mutex);
      break;
    }
    // The next part in walk order, made here when no other thread has
    // claimed it yet: a thread the system refused must not hold the walk up.
    const std::size_t slot = p.taken % p.parts.size();
    while (!p.made[slot]) {
      if (p.claimed < p.found) {
        const std::size_t sequence = p.claimed++;
        pthread_mutex_unlock(&p.mutex);
        MakeWalkPart(walk, fields, &p.Part(sequence));
        pthread_mutex_lock(&p.mutex);
        p.made[sequence % p.parts.size()] = 1;
        pthread_cond_broadcast(&p.done);
      } else {
        pthread_cond_wait(&p.done, &p.mutex);
      }
    }
    pthread_mutex_unlock(&p.mutex);
    const WalkPart& part = p.parts[slot];
    walk.Take(part.made.data(), part.ends.data(), part.ends.size());
    ++p.taken;
  }
  pthread_mutex_lock(&p.mutex);
  p.finished = true;
  pthread_cond_broadcast(&p.work);
  pthread_mutex_unlock(&p.mutex);
  return status;
}

int TableImpl::WalkSideBySide(SideBySideWalk& walk) {
  if (!open_) return kErrorNoTable;
  if (int r = Commit(); r < 0) return r;
  // The records are read where the file holds them.
  if (int r = FlushJournal(); r != kOk) return r;
  const std::size_t threads = SideBySideParts(kMostWalkThreads);
  if (record_count_ < kWalkAloneBelow || threads < 2 || !MapWholeTable()) return WalkOneByOne(walk);
  // This thread finds and takes (a tag that cannot be read says so on the
  // console, which only this thread writes), and makes parts too when it
  // would otherwise wait; the others make.
  std::vector<std::unique_ptr<RecordFields>> fields;
  for (std::size_t i = 0; i < threads; ++i) fields.push_back(NewRecordFields());
  WalkPipeline pipeline(2 * threads);
  int status = kOk;
  RunSideBySide(threads, [&](std::size_t thread) {
    if (thread == 0) {
      status = FindAndTakeWalkParts(walk, *fields[0], &pipeline);
    } else {
      MakeWalkParts(walk, *fields[thread], &pipeline);
    }
  });
  current_ = 0;
  cursor_on_current_ = false;
  return status == kEndOfTable ? kOk : status;
}

}  // namespace xbase
