#include "util/stack_trace.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/core/demangle.hpp>
#include <boost/stacktrace.hpp>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace mallsvc::util {
namespace {

std::atomic<bool> names{true};

// Symbols read from the symbol table at a time, and the most bytes of a
// function's name that are read.
constexpr size_t kSymbolsPerRead = 4096;
constexpr size_t kMaxNameBytes = 16384;

std::string Hex(uintptr_t v) {
  char buf[2 + 16 + 1];
  std::snprintf(buf, sizeof buf, "0x%zx", static_cast<size_t>(v));
  return buf;
}

// Reads `size` bytes at `offset` of `fd`; false when fewer are there.
bool ReadAt(int fd, uint64_t offset, void* out, size_t size) {
  auto* at = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t n = ::pread(fd, at, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The text that starts at `offset` of `fd` and ends at a NUL before `end`;
// cut at kMaxNameBytes.
std::string ReadName(int fd, uint64_t offset, uint64_t end) {
  std::string name;
  char buf[512];
  while (offset < end && name.size() < kMaxNameBytes) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, end - offset));
    const ssize_t n = ::pread(fd, buf, want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const auto got = static_cast<size_t>(n);
    const size_t nul = std::find(buf, buf + got, '\0') - buf;
    name.append(buf, nul);
    if (nul < got) break;
    offset += got;
  }
  return name;
}

// A function of the executable's symbol table.
struct Function {
  std::string name;  // mangled; "" when none holds the address
  uintptr_t start = 0;
};

// Closes a descriptor at the end of its scope.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The functions of the running executable's symbol table (.symtab) that hold
// `pcs`, addresses of the executable as its file gives them, in order (none
// where the file has no table: a stripped binary); nullopt when the file
// cannot be opened. Reads the table in pieces of kSymbolsPerRead symbols:
// what it holds in memory is bounded whatever the table's size.
std::optional<std::vector<Function>> ExecutableFunctions(const std::vector<uintptr_t>& pcs) {
  const Fd file{::open("/proc/self/exe", O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  std::vector<Function> out(pcs.size());
  ElfW(Ehdr) header;
  if (!ReadAt(file.fd, 0, &header, sizeof header) ||
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_shentsize != sizeof(ElfW(Shdr)) || header.e_shnum == 0) {
    return out;
  }
  std::vector<ElfW(Shdr)> sections(header.e_shnum);
  if (!ReadAt(file.fd, header.e_shoff, sections.data(), sections.size() * sizeof(ElfW(Shdr)))) {
    return out;
  }
  auto symtab = std::find_if(sections.begin(), sections.end(),
                             [](const ElfW(Shdr) & s) { return s.sh_type == SHT_SYMTAB; });
  if (symtab == sections.end() || symtab->sh_entsize != sizeof(ElfW(Sym)) ||
      symtab->sh_link >= sections.size() || sections[symtab->sh_link].sh_type != SHT_STRTAB) {
    return out;
  }
  const ElfW(Shdr)& strtab = sections[symtab->sh_link];

  // The addresses in ascending order, each with its place in `pcs`.
  std::vector<std::pair<uintptr_t, size_t>> sorted;
  for (size_t i = 0; i < pcs.size(); ++i) sorted.emplace_back(pcs[i], i);
  std::sort(sorted.begin(), sorted.end());
  // For each address, the name offset and start of the first function found to hold it.
  std::vector<std::optional<std::pair<ElfW(Word), uintptr_t>>> found(pcs.size());

  const uint64_t count = symtab->sh_size / sizeof(ElfW(Sym));
  std::vector<ElfW(Sym)> symbols(kSymbolsPerRead);
  for (uint64_t first = 0; first < count; first += kSymbolsPerRead) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kSymbolsPerRead, count - first));
    if (!ReadAt(file.fd, symtab->sh_offset + first * sizeof(ElfW(Sym)), symbols.data(),
                n * sizeof(ElfW(Sym)))) {
      return out;
    }
    for (size_t k = 0; k < n; ++k) {
      const ElfW(Sym)& s = symbols[k];
      const auto type = ELF64_ST_TYPE(s.st_info);  // the same for 32-bit symbols
      if ((type != STT_FUNC && type != STT_GNU_IFUNC) || s.st_shndx == SHN_UNDEF ||
          s.st_size == 0) {
        continue;
      }
      const auto start = static_cast<uintptr_t>(s.st_value);
      auto it = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(start, size_t{0}));
      for (; it != sorted.end() && it->first - start < s.st_size; ++it) {
        if (!found[it->second]) found[it->second].emplace(s.st_name, start);
      }
    }
  }

  for (size_t i = 0; i < pcs.size(); ++i) {
    if (!found[i] || found[i]->first >= strtab.sh_size) continue;
    out[i].name =
        ReadName(file.fd, strtab.sh_offset + found[i]->first, strtab.sh_offset + strtab.sh_size);
    out[i].start = found[i]->second;
  }
  return out;
}

// The path of the running executable; "" when it cannot be read.
const std::string& ExecutablePath() {
  static const std::string* const path = [] {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // n == sizeof buf: the path may have been cut.
    const bool whole = n > 0 && static_cast<size_t>(n) < sizeof buf;
    return new std::string(buf, whole ? static_cast<size_t>(n) : 0);
  }();
  return *path;
}

}  // namespace

namespace internal {
std::string ShortenedName(std::string_view name) {
  if (name.size() <= kMaxFunctionNameBytes) return std::string(name);
  auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  std::string out;
  int depth = 0;       // of parentheses and angle brackets
  bool inner = false;  // something inside the outermost ones
  for (size_t i = 0; i < name.size();) {
    const std::string_view rest = name.substr(i);
    size_t len = 1;
    bool bracket = false;
    if (rest.starts_with("operator") && (i == 0 || !ident(name[i - 1]))) {
      // An operator's name holds no bracket: "operator()", "operator<<".
      len = 8;
      if (rest.substr(len).starts_with("()") || rest.substr(len).starts_with("[]")) {
        len += 2;
      } else {
        while (len < rest.size() &&
               std::string_view("<>=-!+*/%^&|~,").find(rest[len]) != std::string_view::npos) {
          ++len;
        }
      }
    } else if (depth == 0 && rest.starts_with("(anonymous namespace)")) {
      len = std::string_view("(anonymous namespace)").size();
    } else {
      bracket = rest[0] == '(' || rest[0] == '<' || rest[0] == ')' || rest[0] == '>';
    }
    if (!bracket) {
      if (depth == 0) {
        out.append(rest.substr(0, len));
      } else {
        inner = true;
      }
    } else if (rest[0] == '(' || rest[0] == '<') {
      if (depth++ == 0) {
        out += rest[0];
      } else {
        inner = true;
      }
    } else if (depth > 0 && --depth == 0) {
      if (inner) out += "...";
      out += rest[0];
      inner = false;
    }
    i += len;
  }
  if (inner) out += "...";
  // Still too long: its end (the function itself) kept.
  if (out.size() > kMaxFunctionNameBytes) {
    out.replace(0, out.size() - (kMaxFunctionNameBytes - 3), "...");
  }
  return out;
}
}  // namespace internal

namespace {

// What a frame gives: "function+0xOFF" ("??": none known), its module (empty
// for an address outside every module) and its address there.
struct FrameText {
  std::string function;
  std::string module;
  std::string address;
};

// The text of `pc`, in `module` at `in_module`, in the function `mangled`
// (null: none known) at `offset`.
FrameText Describe(const char* mangled, uintptr_t offset, const std::string& module,
                   uintptr_t in_module) {
  return {mangled != nullptr && *mangled != '\0'
              ? internal::ShortenedName(boost::core::demangle(mangled)) + "+" + Hex(offset)
              : std::string("??"),
          module.empty() ? std::string("?") : module, Hex(in_module)};
}

std::string_view FileName(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// Texts of the frame addresses seen so far. Code addresses are finite, so
// the table stays small; the cap only guards against the unforeseen.
class FrameTexts {
 public:
  // The text of each frame of `addrs`, in order.
  std::vector<FrameText> Of(const std::vector<const void*>& addrs) {
    std::vector<FrameText> texts(addrs.size());
    if (Known(addrs, texts)) return texts;
    // One look-up at a time; a thread that waited may find the texts made.
    std::lock_guard describing(describe_mu_);
    if (Known(addrs, texts)) return texts;
    std::vector<bool> keep(addrs.size(), true);
    // The frames of the executable, named from its symbol table at once.
    std::vector<size_t> in_exe;
    std::vector<uintptr_t> exe_pcs;
    std::vector<uintptr_t> exe_bias;
    for (size_t i = 0; i < addrs.size(); ++i) {
      if (!texts[i].address.empty()) continue;
      // A frame's address is where its call returns to: the call is the
      // byte before.
      const uintptr_t pc = reinterpret_cast<uintptr_t>(addrs[i]) - 1;
      Dl_info info{};
      link_map* map = nullptr;
      if (::dladdr1(reinterpret_cast<void*>(pc), &info, reinterpret_cast<void**>(&map),
                    RTLD_DL_LINKMAP) == 0 ||
          map == nullptr) {
        texts[i] = {"", "", Hex(pc)};
        continue;
      }
      if (map->l_name == nullptr || map->l_name[0] == '\0') {  // the executable
        in_exe.push_back(i);
        exe_pcs.push_back(pc - map->l_addr);
        continue;
      }
      const auto saddr = reinterpret_cast<uintptr_t>(info.dli_saddr);
      texts[i] = Describe(info.dli_sname, pc - saddr, map->l_name, pc - map->l_addr);
    }
    if (!in_exe.empty()) {
      const std::optional<std::vector<Function>> functions = ExecutableFunctions(exe_pcs);
      for (size_t k = 0; k < in_exe.size(); ++k) {
        const Function* f = functions ? &(*functions)[k] : nullptr;
        texts[in_exe[k]] =
            Describe(f != nullptr ? f->name.c_str() : nullptr,
                     f != nullptr ? exe_pcs[k] - f->start : 0, ExecutablePath(), exe_pcs[k]);
        // Unnamed for want of the file (no descriptor free): a later trace tries again.
        keep[in_exe[k]] = functions.has_value();
      }
    }
    std::unique_lock lock(mu_);
    for (size_t i = 0; i < addrs.size(); ++i) {
      if (keep[i] && texts_.size() < kMaxTexts) texts_.emplace(addrs[i], texts[i]);
    }
    return texts;
  }

 private:
  // Fills the texts of `addrs` known so far; true when all are.
  bool Known(const std::vector<const void*>& addrs, std::vector<FrameText>& texts) {
    std::shared_lock lock(mu_);
    bool all = true;
    for (size_t i = 0; i < addrs.size(); ++i) {
      if (!texts[i].address.empty()) continue;
      if (auto it = texts_.find(addrs[i]); it != texts_.end()) {
        texts[i] = it->second;
      } else {
        all = false;
      }
    }
    return all;
  }

  static constexpr size_t kMaxTexts = 1 << 16;
  std::mutex describe_mu_;  // held around a look-up of names
  std::shared_mutex mu_;    // guards texts_
  std::unordered_map<const void*, FrameText> texts_;
};

FrameTexts& Texts() {
  static FrameTexts* const texts = new FrameTexts;  // outlives every thread
  return *texts;
}

}  // namespace

std::string StackTrace(int skip) {
  // +1 skips this function itself.
  boost::stacktrace::stacktrace st(static_cast<std::size_t>(skip) + 1,
                                   static_cast<std::size_t>(-1));
  const std::vector<boost::stacktrace::frame>& frames = st.as_vector();
  const size_t written = std::min(frames.size(), kMaxStackFrames);
  std::string out;
  auto number = [&out](size_t i) {
    if (i < 10) out += ' ';
    out += std::to_string(i);
    out += "# ";
  };
  if (!names.load(std::memory_order_relaxed)) {
    for (size_t i = 0; i < written; ++i) {
      std::ostringstream text;
      text << frames[i];
      number(i);
      out += text.str();
      out += '\n';
    }
  } else {
    std::vector<const void*> addrs;
    for (size_t i = 0; i < written; ++i) addrs.push_back(frames[i].address());
    const std::vector<FrameText> texts = Texts().Of(addrs);
    // The modules whose path a frame gave: the next frames in one give its
    // file name, unless another of them has that name too.
    std::vector<std::string_view> given;
    for (size_t i = 0; i < texts.size(); ++i) {
      const FrameText& t = texts[i];
      number(i);
      if (t.module.empty()) {
        out += t.address;
      } else {
        std::string_view module = t.module;
        if (std::find(given.begin(), given.end(), module) == given.end()) {
          given.push_back(module);
        } else if (std::count_if(given.begin(), given.end(), [&](std::string_view g) {
                     return FileName(g) == FileName(module);
                   }) == 1) {
          module = FileName(module);
        }
        out.append(t.function).append(" in ").append(module);
        out.append(" (").append(t.address).append(")");
      }
      out += '\n';
    }
  }
  if (frames.size() > written) {
    out += " ... and " + std::to_string(frames.size() - written) + " more frames\n";
  }
  return out;
}

namespace internal {
void SetStackTraceNames(bool on) { names.store(on, std::memory_order_relaxed); }
}  // namespace internal

}  // namespace mallsvc::util
