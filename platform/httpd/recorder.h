// An in-memory `ResponseWriter` for tests of handlers.
//
//   ResponseRecorder rec;
//   handler(Context::Background(), rec, request);
//   EXPECT_EQ(rec.status(), 404);
//   EXPECT_EQ(rec.body(), "404 page not found\n");
#pragma once

#include <string>

#include "platform/httpd/response_writer.h"

namespace mallsvc::platform::httpd {

class ResponseRecorder : public ResponseWriter {
 public:
  Headers& Header() override { return header_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  Error Write(std::string_view data, size_t* written = nullptr) override {
    if (fail_writes_) {
      if (written) *written = 0;
      return Error::New("write: broken pipe");
    }
    WriteHeader(200);
    body_.append(data);
    if (written) *written = data.size();
    return Error();
  }
  Error Flush() override {
    WriteHeader(200);
    ++flushes_;
    return Error();
  }
  void Abort() override { aborted_ = true; }

  // Status sent, 200 when the handler wrote a body without one, 0 when none.
  int status() const { return status_; }
  const Headers& header() const { return header_; }
  const std::string& body() const { return body_; }
  int flushes() const { return flushes_; }
  bool aborted() const { return aborted_; }
  // Makes every later Write fail, as on a broken connection.
  void FailWrites() { fail_writes_ = true; }

 private:
  Headers header_;
  int status_ = 0;
  std::string body_;
  int flushes_ = 0;
  bool aborted_ = false;
  bool fail_writes_ = false;
};

}  // namespace mallsvc::platform::httpd
