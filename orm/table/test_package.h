// A model package for the template's own tests (prefix "test: ").
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orm/drivers/dialect.h"
#include "orm/quelm/columns.h"
#include "orm/queries/qm/qm.h"
#include "orm/queries/query.h"
#include "orm/table/statements.h"
#include "util/error.h"

namespace mallsvc::orm::table::testing {

struct TestPackage {
  static constexpr std::string_view kPrefix = "test: ";
  static const drivers::Dialect& Dialect() { return drivers::kMysqlDialect; }
  static const Error& ErrSyncFail() {
    static const Error kErr = Error::New("test: failed to synchronize data after insert");
    return kErr;
  }
  static queries::Query NewQuery(std::span<const queries::qm::QueryMod> mods) {
    queries::Query q;
    queries::SetDialect(&q, &Dialect());
    queries::qm::Apply(&q, mods);
    return q;
  }
  static std::string MakeCacheKey(const quelm::Columns& cols,
                                  const std::vector<std::string>& non_zero_defaults) {
    return table::MakeCacheKey(cols.Kind, cols.Cols, non_zero_defaults);
  }
  static std::string BuildUpsertQuery(std::string_view table,
                                      const std::vector<std::string>& update,
                                      const std::vector<std::string>& insert) {
    return BuildUpsertQueryMySQL(Dialect(), table, update, insert);
  }
};

}  // namespace mallsvc::orm::table::testing
