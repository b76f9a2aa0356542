#include <algorithm>
#include <new>

#include "xbase/table.h"
#include "xbase/table_impl.h"

namespace xbase {

Context::~Context() {
  // Tables that outlive their context are closed and let go of it, so that
  // their own destruction later does not reach back into freed memory.
  std::vector<Table*> open = tables_;
  for (Table* table : open) {
    (void)table->CloseTable();
    table->context_ = nullptr;
    table->impl_->context_ = nullptr;
  }
  tables_.clear();
}

Context* LibraryInit() { return new (std::nothrow) Context(); }

void LibraryShutdown(Context* context) { delete context; }

void AutoOpenIndex(Context& context, bool on) { context.auto_open_index = on; }
void ReportOpenFailure(Context& context, bool on) { context.report_open_failure = on; }
void SafeCreate(Context& context, bool on) { context.safe_create = on; }
void LockRetries(Context& context, int retries) { context.lock_retries = retries; }
void DiskSync(Context& context, bool on) { context.disk_sync = on; }
void RequireFields(Context& context, const FieldSpec* fields) { context.required_fields = fields; }

void TagSetUnique(Tag* tag, int unique) {
  if (tag != nullptr && tag->mdx != nullptr) tag->mdx->SetUnique(unique != 0);
}

const char* TagName(const Tag* tag) {
  if (tag == nullptr || tag->mdx == nullptr) return "";
  return tag->mdx->desc().name.c_str();
}

}  // namespace xbase
