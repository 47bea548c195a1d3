/*
 * Builds a query by setting the dialect first and then applying the modifiers in order.
 */
#include "mall/models/zorvan/quelm_queries.h"

namespace mallsvc::models::zorvan {

orm::queries::Query NewQuery(std::span<const orm::queries::qm::QueryMod> mods) {
  orm::queries::Query q;
  orm::queries::SetDialect(&q, &dialect);
  orm::queries::qm::Apply(&q, mods);
  return q;
}

}  // namespace mallsvc::models::zorvan
