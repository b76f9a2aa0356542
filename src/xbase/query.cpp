// A query walks its table in record-number order and stops on each record
// for which the filter is true.  It keeps its own place, so that records
// changed (or marked deleted) on the way do not move it.  It works through
// the table's public operations only.
#include <string>

#include "xbase/report.h"
#include "xbase/table.h"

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
  Table& table = *state_->table;
  state_->has_filter = false;
  if (expression == nullptr || expression[0] == '\0') return kOk;
  std::string error;
  if (state_->filter.Parse(expression, table.ExpressionFields(), &error) != 0)
    return ReportError(table.FileName(), "query filter " + std::string(expression) + ": " + error,
                       kErrorExpression);
  if (state_->filter.Type() != ExprType::kLogical) {
    return ReportError(table.FileName(),
                       "query filter " + std::string(expression) + " is not a logical expression",
                       kErrorExpression);
  }
  state_->has_filter = true;
  return kOk;
}

int Query::QuerySetSort(const char* expression) {
  if (state_ == nullptr || state_->table == nullptr) return kErrorNoTable;
  if (expression == nullptr || expression[0] == '\0') return kOk;
  return ReportError(state_->table->FileName(),
                     "a query in another order than the records' is not supported",
                     kErrorExpression);
}

namespace {

// From the record after position on: the first that passes the filter.
int NextMatch(Table& table, const Expression* filter, ExprValue* value, long* position) {
  for (long record = *position + 1; record <= table.RecordCount(); ++record) {
    if (int r = table.GoTo(record); r != kOk) return r;
    *position = record;
    if (filter == nullptr) return kOk;
    const int r = filter->Evaluate(table.RecordBytes(), value);
    if (r < 0) return ReportError(table.FileName(), "the query filter cannot be evaluated", r);
    if (value->logical) return kOk;
  }
  *position = table.RecordCount() + 1;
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
  const Expression* filter = state_->has_filter ? &state_->filter : nullptr;
  int r = kOk;
  for (long i = 0; i < count && r == kOk; ++i)
    r = NextMatch(*state_->table, filter, &state_->value, &state_->position);
  return r;
}

int Query::QueryUnlock() {
  if (state_ == nullptr || state_->table == nullptr || !state_->table->IsOpen()) return kOk;
  return state_->table->CommitRecord();
}

void Query::QueryFree() { state_.reset(); }

}  // namespace xbase
