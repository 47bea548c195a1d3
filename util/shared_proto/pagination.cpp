/*
 * Validates a page request and fills in its default size. A refusal is an error whose text is
 * fixed and whose stack is kept beside it, out of Text.
 */
#include "util/shared_proto/pagination.h"

#include <memory>
#include <string>

#include "util/fatal.h"

namespace mallsvc::util::shared_proto {
namespace {

// A plain error that keeps the stack of the place where it was made.
class StackError final : public ErrorBase {
 public:
  StackError(std::string text, std::string stack)
      : text_(std::move(text)), stack_(std::move(stack)) {}
  std::string Text() const override { return text_; }
  std::string TypeName() const override { return "mallsvc::util::shared_proto::StackError"; }
  const std::string& stack() const { return stack_; }

 private:
  std::string text_;
  std::string stack_;
};

}  // namespace

Error Check(RequestPagination* page, int32_t default_page_size) {
  // Tested before anything is written, so a refused request stays as it came.
  if (page->page() <= 0 || page->pagesize() < 0 || default_page_size <= 0) {
    return Error(std::make_shared<StackError>(
        "RequestPagination: Check: o.Page <= 0 || o.PageSize < 0 || defaultPageSize <= 0",
        util::StackTrace(1)));
  }
  // A size of 0 got past the test above: with a default of 20 it becomes 20.
  if (page->pagesize() == 0) page->set_pagesize(default_page_size);
  return {};
}

}  // namespace mallsvc::util::shared_proto
