// A query walks its table in record-number order and stops on each record
// for which the filter is true.  It keeps its own place, so that records
// changed (or marked deleted) on the way do not move it.
#include <string>

#include "xbase/table.h"
#include "xbase/table_impl.h"

namespace xbase {

struct Query::State {
  Table* table = nullptr;
  Expression filter;
  bool has_filter = false;
  long position = 0;  // record the query stands on; 0 before the first
  ExprValue value;
};

Query::Query() = default;
Query::~Query() = default;

int Query::QueryOpen(Table& table) {
  state_ = std::make_unique<State>();
  state_->table = &table;
  if (!table.IsOpen()) return kErrorNoTable;
  return kOk;
}

int Query::QuerySetFilter(const char* expression) {
  if (state_ == nullptr || state_->table == nullptr) return kErrorNoTable;
  TableImpl& table = *state_->table->impl();
  state_->has_filter = false;
  if (expression == nullptr || expression[0] == '\0') return kOk;
  std::string error;
  if (state_->filter.Parse(expression, table.expr_fields_, &error) != 0)
    return table.Fail(kErrorExpression, "query filter " + std::string(expression) + ": " + error);
  if (state_->filter.Type() != ExprType::kLogical) {
    return table.Fail(kErrorExpression,
                      "query filter " + std::string(expression) + " is not a logical expression");
  }
  state_->has_filter = true;
  return kOk;
}

int Query::QuerySetSort(const char* expression) {
  if (state_ == nullptr || state_->table == nullptr) return kErrorNoTable;
  if (expression == nullptr || expression[0] == '\0') return kOk;
  return state_->table->impl()->Fail(kErrorExpression,
                                     "a query in another order than the records' is not supported");
}

namespace {

// From the record after position on: the first that passes the filter.
int NextMatch(TableImpl& table, const Expression* filter, ExprValue* value, long* position) {
  if (int r = table.Commit(); r < 0) return r;
  // The filter reads records where the file holds them.
  if (int r = table.FlushJournal(); r < 0) return r;
  const auto length = static_cast<std::size_t>(table.record_length());
  // The filter's fields are asked of memory some records ahead: a walk of
  // one line per record crosses a page every few records, and each new
  // page waits for its walk.
  int first = 0;
  int end = 0;
  if (filter != nullptr) filter->FieldBytes(&first, &end);
  constexpr long kAhead = 16;
  for (long record = *position + 1; record <= table.record_count_; ++record) {
    if (end > first && record + kAhead <= table.record_count_)
      table.dbf_.PrefetchMapped(
          table.RecordOffset(record + kAhead) + static_cast<std::uint64_t>(first),
          static_cast<std::size_t>(end - first), true);
    // A record the filter leaves out is not copied: the filter reads it
    // where the mapping holds it.
    const char* mapped = table.dbf_.Mapped(table.RecordOffset(record), length);
    if (filter != nullptr && mapped != nullptr) {
      const int r = filter->Evaluate(mapped, value);
      if (r < 0) return table.Fail(r, "the query filter cannot be evaluated");
      if (!value->logical) {
        *position = record;
        continue;
      }
    }
    if (int r = table.ReadRecord(record); r != 0) return r;
    *position = record;
    if (filter == nullptr || mapped != nullptr) return kOk;
    const int r = filter->Evaluate(table.CurrentBytes(), value);
    if (r < 0) return table.Fail(r, "the query filter cannot be evaluated");
    if (value->logical) return kOk;
  }
  *position = table.record_count_ + 1;
  table.current_ = 0;
  return kEndOfTable;
}

}  // namespace

int Query::QueryTop() {
  if (state_ == nullptr || state_->table == nullptr || !state_->table->IsOpen())
    return kErrorNoTable;
  state_->position = 0;
  return QuerySkip(1);
}

int Query::QuerySkip(long count) {
  if (state_ == nullptr || state_->table == nullptr || !state_->table->IsOpen())
    return kErrorNoTable;
  if (count < 1) return kOk;
  TableImpl& table = *state_->table->impl();
  const Expression* filter = state_->has_filter ? &state_->filter : nullptr;
  int r = kOk;
  for (long i = 0; i < count && r == kOk; ++i)
    r = NextMatch(table, filter, &state_->value, &state_->position);
  return r;
}

int Query::QueryUnlock() {
  if (state_ == nullptr || state_->table == nullptr || !state_->table->IsOpen()) return kOk;
  return state_->table->CommitRecord();
}

void Query::QueryFree() { state_.reset(); }

}  // namespace xbase
