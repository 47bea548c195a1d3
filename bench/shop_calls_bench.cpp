// The shop's GetList (header tab) and GetData calls over HTTP against the
// running service, on one warm keep-alive loopback connection, beside the
// same SQL statements and Redis commands issued directly through the MariaDB
// C API (prepared once) and hiredis, in the same run.
//
// The statements and commands are those of one warm call of each handler,
// captured in process (the authenticator's account read included) by a
// recording executor and a recording client on the same servers and data. Run against the test
// servers (source build/test/servers/env); the `mall` binary is taken from $MALL_BINARY or
// ../mall/mall beside this binary. Prints each call's latencies and the
// ratio HTTP / direct, and beside them the handler called in this process
// (the service code and our clients, no HTTP server).
#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>
#include <mysql.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "common/user/auth/auth_result.h"
#include "common/user/auth/token_testing.h"
#include "common/user/auth/user_req_auth.h"
#include "mall/business/mall/api_get_data.h"
#include "mall/business/mall/api_get_list.h"
#include "mall/business/service/bundle_service.h"
#include "mall/business/service/chip_service.h"
#include "mall/business/service/data_recommend_service.h"
#include "mall/business/service/limited_purchase_svc.h"
#include "mall/business/service/mall_discount_service.h"
#include "mall/business/service/mall_group_purchase_service.h"
#include "mall/business/service/mall_model.h"
#include "mall/business/service/mall_service.h"
#include "mall/models/config/rqf_activity_discount.h"
#include "orm/drivers/mysql_executor.h"
#include "util/httpd/request.h"
#include "util/log.h"
#include "util/mysql_util/pool.h"
#include "util/redis_util/client.h"
#include "util/rpc_util/http_request.h"
#include "util/settings.h"
#include "util/testing/http_client.h"
#include "util/testing/mall_process.h"
#include "util/testing/servers.h"

namespace {

using namespace mallsvc;
namespace quelm = orm::quelm;
namespace redis = util::redis_util;

// This uid goes into the seeded user rows and into the token. It equals kFirstCid, but uids and
// cids key different tables.
constexpr uint64_t kUser = 9301;
// Stored in the user's index row and passed to the token's minting, so the two must stay one
// constant.
constexpr char kSalt[] = "bench-salt";
constexpr int64_t kFirstCid = 9301;  // the shop's commodities: 9301 .. 9316

// Used for failures in setup and on the direct side, so that no ratio is printed from a
// half-seeded shop or a broken connection.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "shop_calls_bench: %s\n", what.c_str());
  std::exit(1);
}

std::shared_ptr<quelm::ContextExecutor> OpenDb(const std::string& name) {
  auto pool = util::mysql_util::OpenPool(testenv::MysqlDsn(name));
  if (!pool.ok()) Die(pool.error().Text());
  return std::make_shared<orm::drivers::MysqlExecutor>(*pool);
}

void Exec(quelm::ContextExecutor& db, const std::string& sql, std::vector<quelm::Value> args) {
  auto r = db.ExecContext(Context::Background(), sql, args);
  if (!r.ok()) Die(sql + ": " + r.error().Text());
}

// --- The shop ---

// A user (en) and 16 header commodities: 4 discounted, 4 offered for group
// purchase, 4 in limited-time activities, 8 recommended.
void SeedShop(quelm::ContextExecutor& zorvan, quelm::ContextExecutor& config) {
  // Activity windows are set around this moment, from an hour before to a day after, so the seeded
  // offers with an end time hold for one day and are written anew by each run.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const int64_t last = kFirstCid + 15;
  // Clearing this user's and these commodities' rows first lets the benchmark run repeatedly on
  // the same servers without piling up rows or clashing with those of the last run.
  for (const char* table :
       {"zv_user_index", "zv_user_profile", "zv_user_settings", "zv_user_bigarea"}) {
    Exec(zorvan, std::string("DELETE FROM ") + table + " WHERE uid = ?", {kUser});
  }
  for (const char* table : {"zv_commodity", "zv_commodity_property", "zv_commodity_discount",
                            "zv_commodity_limit_activity", "zv_commodity_recommend"}) {
    Exec(zorvan, std::string("DELETE FROM ") + table + " WHERE cid BETWEEN ? AND ?",
         {kFirstCid, last});
  }
  Exec(config, "DELETE FROM rqf_group_purchase_commodity WHERE cid BETWEEN ? AND ?",
       {kFirstCid, last});
  // Matched by name, because the row's ID is known only after the insert below.
  Exec(config, "DELETE FROM rqf_activity_discount WHERE name = 'bench'", {});

  Exec(zorvan, "INSERT INTO zv_user_index (uid, salt, salt_web, deleted) VALUES (?, ?, '', 0)",
       {kUser, kSalt});
  Exec(zorvan,
       "INSERT INTO zv_user_profile (uid, name, icon, sex, birthday, sign) "
       "VALUES (?, 'bench', 'avatar/bench.png', 1, 19950615, '')",
       {kUser});
  Exec(zorvan, "INSERT INTO zv_user_settings (uid, language) VALUES (?, 'en')", {kUser});
  Exec(zorvan, "INSERT INTO zv_user_bigarea (uid, bigarea_id) VALUES (?, 1)", {kUser});

  models::config::RQFActivityDiscount activity;
  activity.Name = "bench";
  activity.BigArea = "en";
  activity.Status = 1;
  activity.BeginTime = now - 3600;
  activity.EndTime = now + 86400;
  if (Error err = activity.Insert(Context::Background(), config, quelm::Columns::Infer()); err) {
    Die(err.Text());
  }
  // The discount rows in the loop refer to this ID, so the activity has to be inserted before
  // them.
  const auto activity_id = static_cast<int64_t>(activity.ID);

  for (int64_t cid = kFirstCid; cid <= last; ++cid) {
    // Runs from 0 to 15 and decides everything that differs between commodities: cid 9301 gives 0
    // and a price of 50, cid 9316 gives 15 and a price of 65.
    const int64_t i = cid - kFirstCid;
    common::commodity::ZVCommodity c;
    c.Cid = cid;
    c.Name = "frame " + std::to_string(cid);
    c.NameEn = "Frame " + std::to_string(cid);
    c.Type = "header";
    c.SubType = "流行";
    c.Price = 50 + i;
    c.Image = "frame/" + std::to_string(cid) + ".png";
    c.SalingOnShop = 1;
    c.AppID = 11;
    c.Excludes = "";
    c.CommodityLevel = "A";
    if (Error err = c.Insert(Context::Background(), zorvan, quelm::Columns::Infer()); err) {
      Die(err.Text());
    }
    Exec(zorvan,
         "INSERT INTO zv_commodity_property (cid, grant_way, grant_limit, grant_limit_range, "
         "weight, show_on_panel) VALUES (?, 'buy', '', '', ?, 1)",
         {cid, i});
    // The offers split by i: 0 to 3 discounted, 4 to 7 group purchase, 8 to 11 limited activity,
    // 12 to 15 none. The recommendations further down overlap them: cid 9303 (i = 2) is both
    // discounted and "new", cid 9306 (i = 5) is both a group purchase and "rcmd".
    if (i < 4) {
      Exec(zorvan,
           "INSERT INTO zv_commodity_discount (cid, active_id, weight, discount_price, "
           "created_at, updated_at) VALUES (?, ?, 0, 40, 0, 0)",
           {cid, activity_id});
    } else if (i < 8) {
      Exec(config,
           "INSERT INTO rqf_group_purchase_commodity (cid, big_area, deleted, begin_time, "
           "end_time, extra) VALUES (?, 'en', 0, ?, ?, '')",
           {cid, now - 3600, now + 86400});
    } else if (i < 12) {
      Exec(zorvan,
           "INSERT INTO zv_commodity_limit_activity (activity_name, cid, cycle_type, sales_num, "
           "cycle_per_type, sales_per_num, bigarea_id, weight, is_disabled, activity_start_time, "
           "activity_end_time, create_time, update_time) "
           "VALUES ('bench', ?, 4, 100, 4, 0, 'en', 0, 0, ?, 0, 0, 0)",
           {cid, now - 3600});
    }
    if (i < 8) {
      Exec(zorvan,
           "INSERT INTO zv_commodity_recommend (cid, type, weight, dateline, updateline, app_id) "
           "VALUES (?, ?, ?, 0, 0, 11)",
           {cid, i < 4 ? "new" : "rcmd", std::to_string(i)});
    }
  }
}

// --- Capture ---

struct Statement {
  // Points to the real executor, not to the recorder, and serves only as an identity: Direct
  // compares it with the config executor to choose a connection.
  quelm::ContextExecutor* db;  // the direct side maps it to its own connection
  std::string sql;
  // An owned list, because the span handed to the executor need not outlive the call.
  std::vector<quelm::Value> args;
};

// Logs each statement and then forwards it unchanged, so the handlers work on real results while
// being captured. Both references must outlive the recorder, and the log has no lock, so calls
// through recorders that share a log must not overlap in time.
class RecordingExecutor final : public quelm::ContextExecutor {
 public:
  RecordingExecutor(quelm::ContextExecutor& real, std::vector<Statement>& log)
      : real_(real), log_(log) {}
  Result<quelm::ExecResult> ExecContext(const Context& ctx, const std::string& query,
                                        std::span<const quelm::Value> args) override {
    // Logged before the call is forwarded, so the log keeps the order of issue and holds a
    // statement even if it fails.
    log_.push_back({&real_, query, {args.begin(), args.end()}});
    return real_.ExecContext(ctx, query, args);
  }
  Result<quelm::Rows> QueryContext(const Context& ctx, const std::string& query,
                                   std::span<const quelm::Value> args) override {
    log_.push_back({&real_, query, {args.begin(), args.end()}});
    return real_.QueryContext(ctx, query, args);
  }

 private:
  quelm::ContextExecutor& real_;
  std::vector<Statement>& log_;
};

using Command = std::vector<std::string>;

// The Redis counterpart of RecordingExecutor: each call is written down as the words of a command
// that DirectRedis can send as they are, then passed on to the real client. A method added to the
// interface needs its own wording here, or the direct side would do less work than the handler.
class RecordingClient final : public redis::IClient {
 public:
  RecordingClient(redis::IClient& real, std::vector<Command>& log) : real_(real), log_(log) {}
  Result<std::string> Get(const Context& ctx, std::string_view key) override {
    log_.push_back({"GET", std::string(key)});
    return real_.Get(ctx, key);
  }
  Error Set(const Context& ctx, std::string_view key, std::string_view value,
            std::chrono::seconds ttl) override {
    Command c{"SET", std::string(key), std::string(value)};
    // A ttl of zero or less adds no expiry: key k, value v and 60 s are logged as SET k v EX 60,
    // with 0 s as SET k v.
    if (ttl.count() > 0) c.insert(c.end(), {"EX", std::to_string(ttl.count())});
    log_.push_back(std::move(c));
    return real_.Set(ctx, key, value, ttl);
  }
  Result<std::map<std::string, std::string>> HGetAll(const Context& ctx,
                                                     std::string_view key) override {
    log_.push_back({"HGETALL", std::string(key)});
    return real_.HGetAll(ctx, key);
  }
  Error HMSet(const Context& ctx, std::string_view key,
              const std::vector<std::pair<std::string, redis::Value>>& fields) override {
    log_.push_back(WithFields("HMSET", key, fields));
    return real_.HMSet(ctx, key, fields);
  }
  Result<std::vector<std::optional<std::string>>> HMGet(
      const Context& ctx, std::string_view key, const std::vector<std::string>& fields) override {
    Command c{"HMGET", std::string(key)};
    c.insert(c.end(), fields.begin(), fields.end());
    log_.push_back(std::move(c));
    return real_.HMGet(ctx, key, fields);
  }
  Error HSet(const Context& ctx, std::string_view key,
             const std::vector<std::pair<std::string, redis::Value>>& fields) override {
    log_.push_back(WithFields("HSET", key, fields));
    return real_.HSet(ctx, key, fields);
  }
  Error Expire(const Context& ctx, std::string_view key, std::chrono::seconds ttl) override {
    log_.push_back({"EXPIRE", std::string(key), std::to_string(ttl.count())});
    return real_.Expire(ctx, key, ttl);
  }
  // Not logged, since closing the client is no command to replay.
  Error Close() override { return real_.Close(); }

 private:
  // Lays out verb, key, then name and value in turn, in the order given: HSET on k with a = 1 and
  // b = 2 becomes HSET k a 1 b 2. Values become text because the direct side sends plain strings.
  static Command WithFields(const char* verb, std::string_view key,
                            const std::vector<std::pair<std::string, redis::Value>>& fields) {
    Command c{verb, std::string(key)};
    for (const auto& [name, value] : fields) {
      c.push_back(name);
      c.push_back(redis::ValueText(value));
    }
    return c;
  }
  redis::IClient& real_;
  std::vector<Command>& log_;
};

// Each list keeps its own order, but how statements and commands were interleaved is lost; Direct
// replays all the statements and then all the commands.
struct Capture {
  std::vector<Statement> statements;
  std::vector<Command> commands;
};

// The services and the two handlers, wired on recording handles.
struct Shop {
  Shop(quelm::ContextExecutor& zorvan, quelm::ContextExecutor& config, redis::IClient& cache)
      : zorvan_rec(zorvan, capture.statements),
        config_rec(config, capture.statements),
        cache_rec(cache, capture.commands) {
    // The services point to each other (mall to discount, and discount back to mall), so they are
    // wired here, once every member exists. The pointers lead into this object, so a copied or
    // moved Shop would refer to the old one; Setup therefore holds it on the heap and never moves
    // it.
    model.DBReadOnlyZorvan = &zorvan_rec;
    chips.DBReadOnlyZorvan = &zorvan_rec;
    chips.MallModel = &model;
    // Filled by position, here and in the similar lines below: the order must follow the field
    // order of each service. Taking the address of mall before mall itself is filled is fine, as
    // nothing is called yet.
    discount = {&zorvan_rec, &config_rec, &mall};
    limited.DBReadOnlyZorvan = &zorvan_rec;
    limited.RedisCache = &cache_rec;
    limited.MallService = &mall;
    group = {&zorvan_rec, &zorvan_rec, &config_rec, &mall, &cache_rec};
    bundle.DBReadOnlyZorvan = &zorvan_rec;
    bundle.MallService = &mall;
    bundle.MallModel = &model;
    bundle.RedisCache = &cache_rec;
    mall = {&zorvan_rec, &model, &bundle, &limited, &cache_rec, &discount, &group, &chips};
    recommend = {&zorvan_rec, &mall, &discount};
    get_list = {&zorvan_rec, &mall, &model, &cache_rec};
    get_data = {&zorvan_rec, &cache_rec, &recommend, &model, &mall, &discount, &group, &limited};
  }

  // Declared ahead of the recorders because they bind references to its two vectors. It may be
  // assigned to, which keeps the vectors in place, but not replaced by another object.
  Capture capture;
  RecordingExecutor zorvan_rec;
  RecordingExecutor config_rec;
  RecordingClient cache_rec;
  business::service::MallModel model;
  business::service::ChipService chips;
  business::service::MallDiscountService discount;
  business::service::LimitedPurchaseSvc limited;
  business::service::MallGroupPurchaseService group;
  business::service::BundleService bundle;
  business::service::MallService mall;
  business::service::DataRecommendService recommend;
  business::api::APIGetList get_list;
  business::api::APIGetData get_data;
};

// The handlers' context for a request carrying `token`, as the
// authenticator builds it (its account read is recorded too).
Context Caller(Shop& shop, const util::httpd::Request& request) {
  common::user::auth::UserReqAuth auth;
  auth.Ctx = Context::Background();
  // Reading the account through the recorder puts that statement in the capture, so the direct
  // side pays for authentication's query too.
  auth.DBMasterZorvan = &shop.zorvan_rec;
  auth.Secrets = common::user::auth::TestSecrets();
  // The context is given the request's address, so the request must outlive it; the one used here
  // lives in Setup, which is never destroyed.
  const Context ctx = util::rpc_util::SetHTTPRequest(Context::Background(), &request);
  // Authentication runs anew for each call, so the in-process timing includes it. Its outcome is
  // attached without being checked here.
  return common::user::auth::WithAuthResult(
      ctx, std::make_shared<common::user::auth::AuthResult>(auth.Authenticate(ctx)));
}

// The statements and commands of one warm call (`call` runs once to warm
// the caches, then once recorded).
template <typename F>
Capture CaptureCall(Shop& shop, F call) {
  // Goes through the same recorders, so what it logs while filling the caches has to be dropped
  // before the call that counts.
  if (Error err = call(); err) Die("warm-up call: " + err.Text());
  // Empties the two vectors in place; the recorders' references to them stay valid.
  shop.capture = {};
  if (Error err = call(); err) Die("recorded call: " + err.Text());
  // Returned as a copy, so later calls that clear or extend the shop's log do not touch what the
  // direct side replays.
  return shop.capture;
}

// --- The direct side ---

class DirectMysql {
 public:
  // Opens one connection for one database. The options take effect only if set between mysql_init
  // and mysql_real_connect. Direct constructs this object before its loop, so connecting is not
  // timed.
  explicit DirectMysql(const std::string& db) : m_(mysql_init(nullptr)) {
    unsigned int tcp = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(m_, MYSQL_OPT_PROTOCOL, &tcp);
    // Fixes the encoding of text arguments and results whatever the library's default is; seeded
    // values such as the SubType are not ASCII.
    mysql_optionsv(m_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m_, testenv::MysqlHost().c_str(), testenv::MysqlUser().c_str(),
                            testenv::MysqlPassword().c_str(), db.c_str(), testenv::MysqlPort(),
                            nullptr, 0)) {
      Die(std::string("connect: ") + mysql_error(m_));
    }
  }
  // The cached statements belong to the connection, so they are closed before it.
  ~DirectMysql() {
    for (auto& [sql, stmt] : stmts_) mysql_stmt_close(stmt);
    mysql_close(m_);
  }

  // Runs `s` with its arguments and reads every row into text buffers.
  void Run(const Statement& s) {
    MYSQL_STMT* stmt = Prepared(s.sql);
    // The binds store pointers into the three vectors below, so all are sized up front and never
    // grow; growing one could move its elements and leave the binds pointing at freed memory.
    std::vector<MYSQL_BIND> params(s.args.size());
    std::vector<long long> ints(s.args.size());
    std::vector<double> doubles(s.args.size());
    std::vector<unsigned long> lengths(s.args.size());
    for (size_t i = 0; i < s.args.size(); ++i) {
      const quelm::Value& v = s.args[i];
      MYSQL_BIND& b = params[i];
      switch (v.kind()) {
        // All three kinds travel in one 64-bit slot. An unsigned value keeps its bits through the
        // cast, and is_unsigned makes them read back correctly: 18446744073709551615 is stored as
        // -1 and still arrives as itself. A bool is sent as 0 or 1.
        case quelm::Value::Kind::kInt:
        case quelm::Value::Kind::kUint:
        case quelm::Value::Kind::kBool:
          ints[i] = v.kind() == quelm::Value::Kind::kInt    ? v.int_value()
                    : v.kind() == quelm::Value::Kind::kUint ? static_cast<long long>(v.uint_value())
                                                            : v.bool_value();
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &ints[i];
          b.is_unsigned = v.kind() == quelm::Value::Kind::kUint;
          break;
        case quelm::Value::Kind::kDouble:
          doubles[i] = v.double_value();
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &doubles[i];
          break;
        case quelm::Value::Kind::kText:
        case quelm::Value::Kind::kBytes:
          lengths[i] = v.text().size();
          b.buffer_type = MYSQL_TYPE_STRING;
          // The C API wants a non-const pointer, but a parameter buffer is only read. It borrows
          // the text held in the statement's arguments, which stay alive through the execute, and
          // the explicit length means no terminator is needed and zero bytes are allowed.
          b.buffer = const_cast<char*>(v.text().data());
          b.buffer_length = lengths[i];
          b.length = &lengths[i];
          break;
        // Any kind not handled above is sent as SQL NULL, which needs no buffer.
        default:
          b.buffer_type = MYSQL_TYPE_NULL;
      }
    }
    // A statement without placeholders skips the bind, as there is no array to pass. Otherwise the
    // argument count must equal the number of placeholders, since the library reads one bind for
    // each.
    if ((!params.empty() && mysql_stmt_bind_param(stmt, params.data()) != 0) ||
        mysql_stmt_execute(stmt) != 0) {
      Die(s.sql + ": " + mysql_stmt_error(stmt));
    }
    // Zero for a statement that returns no result set, such as an INSERT; there is then nothing to
    // bind or fetch.
    const unsigned int fields = mysql_stmt_field_count(stmt);
    if (fields > 0) {
      std::vector<MYSQL_BIND> out(fields);
      // Each column is converted to text in its own 1024-byte buffer, reused for every row. A
      // longer value is cut to fit, which does no harm here because the contents are never looked
      // at.
      std::vector<std::array<char, 1024>> bufs(fields);
      std::vector<unsigned long> out_len(fields);
      std::vector<my_bool> nulls(fields);
      for (unsigned int i = 0; i < fields; ++i) {
        out[i].buffer_type = MYSQL_TYPE_STRING;
        out[i].buffer = bufs[i].data();
        out[i].buffer_length = bufs[i].size();
        out[i].length = &out_len[i];
        out[i].is_null = &nulls[i];
      }
      mysql_stmt_bind_result(stmt, out.data());
      while (true) {
        int rc = mysql_stmt_fetch(stmt);
        if (rc == MYSQL_NO_DATA) break;
        // Only 1 is an error. Both 0 and MYSQL_DATA_TRUNCATED mean a row was read, so a value of,
        // say, 3000 bytes does not end the loop.
        if (rc == 1) Die(s.sql + ": " + mysql_stmt_error(stmt));
      }
    }
    // The statement stays cached for the next iteration, so its result is released here to let it,
    // and others on this connection, execute again.
    mysql_stmt_free_result(stmt);
  }

 private:
  MYSQL_STMT* Prepared(const std::string& sql) {
    // Looking up a new text inserts a null entry, and the reference lets the code below fill it in
    // place. Each distinct text is thus prepared once per connection, during the first iteration
    // that meets it; later iterations pay only for the map lookup.
    MYSQL_STMT*& stmt = stmts_[sql];
    if (stmt == nullptr) {
      stmt = mysql_stmt_init(m_);
      if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
        Die(sql + ": " + mysql_stmt_error(stmt));
      }
    }
    return stmt;
  }

  MYSQL* m_;
  std::map<std::string, MYSQL_STMT*> stmts_;
};

class DirectRedis {
 public:
  DirectRedis() {
    const std::string addr = testenv::RedisAddr();
    const size_t colon = addr.rfind(':');
    c_ = redisConnect(addr.substr(0, colon).c_str(), std::atoi(addr.c_str() + colon + 1));
    // hiredis returns null when it cannot allocate a context, but a context with err set when the
    // connection fails, so both are tested.
    if (c_ == nullptr || c_->err) Die("no Redis server");
  }
  ~DirectRedis() { redisFree(c_); }
  void Run(const Command& command) {
    // The pointers borrow the words of the command, which outlives the call. Lengths go along with
    // them, so values may hold spaces or zero bytes.
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const std::string& word : command) {
      argv.push_back(word.data());
      lens.push_back(word.size());
    }
    auto* r = static_cast<redisReply*>(
        redisCommandArgv(c_, static_cast<int>(argv.size()), argv.data(), lens.data()));
    if (r == nullptr) Die("redis command failed");
    freeReplyObject(r);
  }

 private:
  redisContext* c_;
};

// --- The run ---

struct Setup {
  // The shop's recorders refer to what these three handles own, and captured statements point to
  // the two executors, so none of them may be reassigned once the shop is built.
  std::shared_ptr<quelm::ContextExecutor> zorvan = OpenDb("zorvan");
  std::shared_ptr<quelm::ContextExecutor> config = OpenDb("config");
  std::shared_ptr<redis::IClient> cache = redis::NewClient(testenv::RedisAddr(), "", 0);
  std::unique_ptr<Shop> shop;
  Capture get_list;
  Capture get_data;
  std::unique_ptr<testenv::MallProcess> mall;
  std::string token;
  util::httpd::Request request;  // a request carrying `token`
};

// One call of each handler in this process, on `s.shop`.
Error CallGetList(Setup& s) {
  GetListRequest req;
  // Must ask for the same tab as the JSON body registered for BM_Http/GetList in main, or the
  // sides would measure different calls.
  req.set_tabtype(TabMessage::header);
  GetListReply reply;
  return s.shop->get_list.Handle(Caller(*s.shop, s.request), req, reply);
}
Error CallGetData(Setup& s) {
  GetDataReply reply;
  // The default request stands for the same call as the "{}" body on the HTTP side.
  return s.shop->get_data.Handle(Caller(*s.shop, s.request), {}, reply);
}

// Builds the shared setup when the first benchmark asks for it, and returns the same one
// afterwards. The order matters: rows before handlers, the token before the calls that
// authenticate with it, both captures before any replay. The benchmarks call it ahead of their
// loops, so none of this is timed. The object is deliberately kept on the heap without a delete,
// so it lasts until the process ends.
Setup& State() {
  static Setup* s = [] {
    auto* s = new Setup;
    SeedShop(*s->zorvan, *s->config);
    s->shop = std::make_unique<Shop>(*s->zorvan, *s->config, *s->cache);
    // The uid and salt are those SeedShop wrote to the user's index row.
    s->token = common::user::auth::MintTestToken(
        {static_cast<int64_t>(kUser), kSalt, "app", 1700000000, ""});
    s->request.method = "POST";
    s->request.header.Set("User-Token", s->token);
    s->get_list = CaptureCall(*s->shop, [&] { return CallGetList(*s); });
    s->get_data = CaptureCall(*s->shop, [&] { return CallGetData(*s); });
    std::fprintf(stderr,
                 "GetList: %zu statements, %zu commands; GetData: %zu statements, %zu "
                 "commands\n",
                 s->get_list.statements.size(), s->get_list.commands.size(),
                 s->get_data.statements.size(), s->get_data.commands.size());
    const std::string addr = "127.0.0.1:" + std::to_string(testenv::FreePort());
    s->mall = std::make_unique<testenv::MallProcess>(testenv::DefaultToml(addr, "warn"), addr);
    // The HTTP benchmarks connect and send without retrying, so the service has to be answering
    // before this returns.
    if (!s->mall->WaitReady()) Die("mall did not start: " + s->mall->Stderr());
    return s;
  }();
  return *s;
}

// Replays one handler's capture on bare connections. The capture is named by a pointer to member
// because benchmarks are registered before any Setup exists; it is resolved once State has built
// one.
void Direct(benchmark::State& state, const Capture Setup::*capture) {
  Setup& s = State();
  DirectMysql zorvan("zorvan");
  DirectMysql config("config");
  DirectRedis cache;
  const Capture& c = s.*capture;
  for (auto _ : state) {
    // Statements that came through the config executor go to the config connection and the rest to
    // zorvan, the only other executor the shop has.
    for (const Statement& st : c.statements) (st.db == s.config.get() ? config : zorvan).Run(st);
    for (const Command& cmd : c.commands) cache.Run(cmd);
  }
}

// The handler called in this process: the service code and our clients of
// MySQL and Redis, without the HTTP server.
void InProcess(benchmark::State& state, Error (*call)(Setup&)) {
  Setup& s = State();
  for (auto _ : state) {
    // The recorders stay in the path, so each call appends to the log; clearing it every time
    // keeps it from growing over thousands of iterations. The clearing and logging count in the
    // measured time.
    s.shop->capture = {};
    if (Error err = call(s); err) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
  }
}

void Http(benchmark::State& state, const std::string& method, const std::string& body) {
  Setup& s = State();
  // One connection per benchmark run, shared by the warm-up calls and the timed ones.
  testhttp::Client client(s.mall->addr());
  // Built once, outside the timing. HTTP/1.1 keeps the connection open by default, and
  // Content-Length is taken from the body so that the server knows where each request ends.
  const std::string request = "POST /go/Mall/" + method +
                              " HTTP/1.1\r\nHost: bench\r\nContent-Type: application/json\r\n"
                              "User-Token: " +
                              s.token + "\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  // Three untimed calls warm the connection and the service process, which has not been touched by
  // the in-process warm-up. Any status but 200 ends the run here, before a figure is taken.
  for (int warm = 0; warm < 3; ++warm) {
    if (!client.Send(request)) Die("send failed");
    auto r = client.Read();
    if (!r || r->status != 200) Die(method + " failed: " + (r ? r->body : "no reply"));
  }
  for (auto _ : state) {
    client.Send(request);
    auto r = client.Read();
    benchmark::DoNotOptimize(r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("MALL_BINARY") == nullptr) {
    // Goes up two levels from the running binary: /build/bench/shop_calls_bench gives
    // /build/mall/mall. It is set before any benchmark runs, because State starts the service
    // later. A value already in the environment wins.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    ::setenv("MALL_BINARY", (exe.parent_path().parent_path() / "mall" / "mall").c_str(), 1);
  }
  // Writing to a connection the peer has closed then returns an error to the caller instead of
  // killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Matches the "warn" level given to the service process, so that neither side spends time on
  // lower-level log lines.
  log::SetLevel(log::Level::kWarn);
  benchmark::Initialize(&argc, argv);
  // Each round registers all six benchmarks in turn, so a slow spell of the machine tends to fall
  // on every side and not on one. The reporter drops the "/round:N" part and takes the median of
  // the three.
  for (int round = 0; round < 3; ++round) {
    const std::string r = "/round:" + std::to_string(round);
    benchmark::RegisterBenchmark(("BM_Direct/GetList" + r).c_str(), Direct, &Setup::get_list)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_InProcess/GetList" + r).c_str(), InProcess, CallGetList)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_Http/GetList" + r).c_str(), Http, "GetList",
                                 R"({"tabType":"header"})")
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_Direct/GetData" + r).c_str(), Direct, &Setup::get_data)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_InProcess/GetData" + r).c_str(), InProcess, CallGetData)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("BM_Http/GetData" + r).c_str(), Http, "GetData", "{}")
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* call : {"GetList", "GetData"}) {
    // The name to look up is the registered one without its round, plus the suffix UseRealTime
    // adds: "BM_Http/GetList/round:1/real_time" is grouped as "BM_Http/GetList/real_time".
    const double http = reporter.Rate(std::string("BM_Http/") + call + "/real_time");
    const double direct = reporter.Rate(std::string("BM_Direct/") + call + "/real_time");
    const double in_process = reporter.Rate(std::string("BM_InProcess/") + call + "/real_time");
    // A side that was filtered out on the command line or failed has a rate of 0; skipping the
    // call avoids dividing by it.
    if (http <= 0 || direct <= 0 || in_process <= 0) continue;
    // Rates are calls per second, so latency is their inverse and the latency ratio is the rates'
    // ratio turned over: HTTP at 2000 per second is 500 us, direct at 4000 is 250 us, and 4000 /
    // 2000 prints 2.00.
    std::printf(
        "%s: HTTP %.1f us, direct %.1f us, latency ratio HTTP / direct %.2f (handler in "
        "process %.1f us, %.2f)\n",
        call, 1e6 / http, 1e6 / direct, direct / http, 1e6 / in_process, direct / in_process);
  }
  benchmark::Shutdown();
  return 0;
}
