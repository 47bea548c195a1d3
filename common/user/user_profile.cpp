#include "common/user/user_profile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <type_traits>
#include <variant>

#include "util/strings/ascii.h"
#include "util/time_util/clock.h"

namespace mallsvc::common::user {

namespace {

using P = UserProfile;

// One hash field: its name, the member it holds and whether it is left out
// of the hash when empty or 0.
struct Field {
  std::string_view name;
  std::variant<std::string P::*, uint64_t P::*, int64_t P::*, uint16_t P::*, uint8_t P::*,
               int8_t P::*, double P::*>
      member;
  bool omit_empty = false;
};

constexpr bool kOmit = true;

const Field kFields[] = {
    {"uid", &P::UID},
    {"app_id", &P::AppID},
    {"name", &P::Name, kOmit},
    {"icon", &P::Icon, kOmit},
    {"sex", &P::Sex},
    {"video", &P::Video, kOmit},
    {"cover", &P::Cover, kOmit},
    {"birthday", &P::Birthday},
    {"job", &P::Job},
    {"role", &P::Role},
    {"god_category", &P::GodCategory, kOmit},
    {"god_num", &P::GodNum},
    {"god_month_num", &P::GodMonthNum},
    {"god_week_num", &P::GodWeekNum},
    {"god_day_num", &P::GodDayNum},
    {"god_now_num", &P::GodNowNum},
    {"god_dateline", &P::GodDateline},
    {"online_status", &P::OnlineStatus},
    {"online_dateline", &P::OnlineDateline},
    {"version", &P::Version},
    {"city", &P::City, kOmit},
    {"city_code", &P::CityCode},
    {"position", &P::Position, kOmit},
    {"longitude", &P::Longitude, kOmit},
    {"latitude", &P::Latitude, kOmit},
    {"dateline", &P::Dateline},
    {"deleted", &P::Deleted},
    {"star", &P::Star, kOmit},
    {"tmp_icon", &P::TMPIcon, kOmit},
    {"update_time", &P::UpdateTime, kOmit},
    {"block_un_auther_message", &P::BlockUnAutherMessage, kOmit},
    {"sign", &P::Sign, kOmit},
    {"pay_num", &P::PayNum},
    {"pay_money", &P::PayMoney},
    {"pay_room_money", &P::PayRoomMoney},
    {"pay_order_num", &P::PayOrderNum},
    {"pay_receive_today", &P::PayReceiveToday},
    {"god_default_id", &P::GodDefaultID},
    {"god_default_cid", &P::GodDefaultCid},
    {"god_discount", &P::GodDiscount},
    {"god_discount_id", &P::GodDiscountID},
    {"god_discount_cid", &P::GodDiscountCid},
    {"service_score", &P::ServiceScore},
    {"service_busy", &P::ServiceBusy},
    {"service_pause", &P::ServicePause},
    {"notice_order", &P::NoticeOrder},
    {"title", &P::Title},
    {"notice_power", &P::NoticePower},
    {"notice_game", &P::NoticeGame},
    {"credit_god", &P::CreditGod, kOmit},
    {"credit_user", &P::CreditUser, kOmit},
    {"credit_god_now", &P::CreditGodNow, kOmit},
    {"credit_god_week", &P::CreditGodWeek, kOmit},
    {"credit_god_day", &P::CreditGodDay, kOmit},
    {"tag", &P::Tag},
    {"friend_state", &P::FriendState},
    {"has_video", &P::HasVideo},
    {"age", &P::Age},
    {"big_area", &P::BigArea},
    {"language", &P::Language},
};

// The whole of `text` as a floating-point number: decimal, or hexadecimal
// with a binary exponent ("0x1p4"), with an optional sign; "inf", "infinity"
// and "nan" in any case. Anything else (blanks included) is not a number.
bool ParseFloatText(const std::string& text, double& out) {
  if (text.empty() || util::strings::kAsciiSpace.find(text.front()) != std::string_view::npos ||
      util::strings::kAsciiSpace.find(text.back()) != std::string_view::npos)
    return false;
  std::string_view body = text;
  if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
  if (body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    if (body.find_first_of("pP") == std::string_view::npos) return false;
  } else {
    // strtod also reads forms such as "nan(123)" and "infin"; allow only the plain words.
    bool alpha_start = !body.empty() && std::isalpha(static_cast<unsigned char>(body[0]));
    if (alpha_start) {
      std::string lower = util::strings::ToLower(body);
      if (lower != "inf" && lower != "infinity" && lower != "nan") return false;
    }
  }
  // Whole numbers of up to 15 digits are exact as doubles: no need for strtod.
  if (!body.empty() && body.size() <= 15 &&
      std::all_of(body.begin(), body.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int64_t n = 0;
    for (char c : body) n = n * 10 + (c - '0');
    out = text.front() == '-' ? -static_cast<double>(n) : static_cast<double>(n);
    return true;
  }
  errno = 0;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return false;
  // Out of range decimal texts read as ±infinity, like an explicit infinity.
  return true;
}

template <typename T>
Error SetNumber(std::string_view field, const std::string& text, T& out) {
  // Up to 15 plain digits, the common case: a whole number that fits takes
  // its value at once (a double holds it exactly); anything else is read below.
  if (!text.empty() && text.size() <= 15 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    uint64_t n = 0;
    for (char c : text) n = n * 10 + static_cast<uint64_t>(c - '0');
    if constexpr (std::is_floating_point_v<T>) {
      out = static_cast<T>(n);
      return Error();
    } else if (n <= static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      out = static_cast<T>(n);
      return Error();
    }
  }
  double d = 0;
  if (!ParseFloatText(text, d)) {
    return Error::New("profile hash: field " + std::string(field) + ": not a number: \"" + text +
                      "\"");
  }
  if (std::isinf(d) || std::isnan(d)) {
    return Error::New("profile hash: field " + std::string(field) +
                      ": not a finite number: " + text);
  }
  if constexpr (std::is_floating_point_v<T>) {
    out = d;
    return Error();
  } else {
    bool fits = std::trunc(d) == d && !(std::is_unsigned_v<T> && std::signbit(d)) &&
                d >= static_cast<double>(std::numeric_limits<T>::min()) &&
                d <= static_cast<double>(std::numeric_limits<T>::max());
    // A double at 2^64 or 2^63 compares equal to the limits above; it does not fit.
    if (fits && d >= std::ldexp(1.0, std::numeric_limits<T>::digits)) fits = false;
    if (!fits) {
      return Error::New("profile hash: field " + std::string(field) + ": " + text +
                        " does not fit");
    }
    out = static_cast<T>(d);
    return Error();
  }
}

}  // namespace

// style: contract name
std::string getRedisQirProfileKey(int64_t uid) { return "Qir.User.Profile." + std::to_string(uid); }

uint8_t AgeFromBirthday(uint64_t birthday) {
  int64_t year = static_cast<int64_t>(birthday / 10000);
  int month = static_cast<int>(birthday / 100 % 100);
  int day = static_cast<int>(birthday % 100);
  if (birthday < 10000101 || birthday > 99991231 || month < 1 || month > 12 || day < 1) return 0;
  util::time_util::Time born =
      util::time_util::Time::Date(year, month, day, 0, 0, 0, 0, util::time_util::UTC());
  // A day past the month's end carries into the next month: not a valid date.
  if (born.Month() != month || born.Day() != day) return 0;
  int64_t seconds = util::time_util::Now().Unix() - born.Unix();
  if (seconds < 0) return 0;
  int64_t years = seconds / 3600 / 8760;
  return static_cast<uint8_t>(years);
}

std::vector<std::pair<std::string, util::redis_util::Value>> ProfileHashFields(
    const UserProfile& p) {
  std::vector<std::pair<std::string, util::redis_util::Value>> out;
  out.reserve(std::size(kFields));
  for (const Field& f : kFields) {
    std::visit(
        [&](auto member) {
          const auto& v = p.*member;
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            if (f.omit_empty && v.empty()) return;
            out.emplace_back(std::string(f.name), v);
          } else {
            if (f.omit_empty && v == 0) return;
            // Numbers travel as doubles, as the other users of the hash write them.
            out.emplace_back(std::string(f.name), static_cast<double>(v));
          }
        },
        f.member);
  }
  return out;
}

namespace {

// The position in kFields of the field named `name`, or -1.
int FieldIndex(std::string_view name) {
  static const std::array<size_t, std::size(kFields)> by_name = [] {
    std::array<size_t, std::size(kFields)> order;
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [](size_t a, size_t b) { return kFields[a].name < kFields[b].name; });
    return order;
  }();
  auto it = std::lower_bound(by_name.begin(), by_name.end(), name,
                             [](size_t i, std::string_view n) { return kFields[i].name < n; });
  if (it == by_name.end() || kFields[*it].name != name) return -1;
  return static_cast<int>(*it);
}

// The profile from the name/value pairs of `hash` (a later pair of one name
// counts); fields are read, and fail, in kFields order.
template <typename Pairs>
Result<UserProfile> ProfileFromPairs(const Pairs& hash) {
  std::array<const std::string*, std::size(kFields)> found{};
  // A hash written from a profile holds its fields in kFields order, some
  // left out: the next few fields are tried before the search.
  size_t next = 0;
  for (const auto& [name, value] : hash) {
    int i = -1;
    for (size_t j = next; j < std::min(next + 4, std::size(kFields)); ++j) {
      if (kFields[j].name == name) {
        i = static_cast<int>(j);
        break;
      }
    }
    if (i < 0) i = FieldIndex(name);
    if (i < 0) continue;
    found[static_cast<size_t>(i)] = &value;
    next = static_cast<size_t>(i) + 1;
  }
  UserProfile p;
  for (size_t i = 0; i < std::size(kFields); ++i) {
    const Field& f = kFields[i];
    const std::string* text = found[i];
    if (text == nullptr) continue;
    Error err = std::visit(
        [&](auto member) -> Error {
          auto& v = p.*member;
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            v = *text;
            return Error();
          } else {
            return SetNumber(f.name, *text, v);
          }
        },
        f.member);
    if (err) return err;
  }
  if (p.Birthday != 0) p.Age = AgeFromBirthday(p.Birthday);
  return p;
}

}  // namespace

Result<UserProfile> ProfileFromHash(const std::map<std::string, std::string>& hash) {
  return ProfileFromPairs(hash);
}

Result<UserProfile> ProfileFromHashFields(const util::redis_util::HashFields& hash) {
  return ProfileFromPairs(hash);
}

}  // namespace mallsvc::common::user
