// The panic value of the runtime's panicking operations (`ExecP`, `QueryP`,
// `BindP`): a `QuelmError` holding the failure; its text is the held error's.
//
//   throw Panic(WrapErr(err));
#pragma once

#include <string>

#include "util/error.h"

namespace mallsvc::orm::quelm {

class QuelmError : public ErrorBase {
 public:
  explicit QuelmError(Error err) : err_(std::move(err)) {}
  std::string Text() const override { return err_.Text(); }
  Error Cause() const override { return err_; }
  std::string TypeName() const override { return "mallsvc::orm::quelm::QuelmError"; }

 private:
  Error err_;
};

// A `QuelmError` holding `err`.
Error WrapErr(Error err);

}  // namespace mallsvc::orm::quelm
