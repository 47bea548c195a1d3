#include "util/stack_trace_frames.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unwind.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace mallsvc::util::internal {

void FixedText::Add(std::string_view s) {
  const size_t k = std::min(s.size(), size_ - n_);
  std::memcpy(out_ + n_, s.data(), k);
  n_ += k;
}

void FixedText::AddHex(uintptr_t v) {
  char digits[2 * sizeof v];
  size_t i = sizeof digits;
  do {
    digits[--i] = "0123456789abcdef"[v % 16];
    v /= 16;
  } while (v != 0);
  Add("0x");
  Add(std::string_view(digits + i, sizeof digits - i));
}

void FixedText::AddDecimal(uint64_t v) {
  char digits[20];
  size_t i = sizeof digits;
  do {
    digits[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  Add(std::string_view(digits + i, sizeof digits - i));
}

void WriteMangledName(std::string_view mangled, bool cut, FixedText& out) {
  constexpr size_t kMaxBytes = 200;
  out.Add(mangled.substr(0, kMaxBytes));
  if (cut || mangled.size() > kMaxBytes) out.Add("...");
}

namespace {

// Frames above `from` (the unwinder's, a signal handler's) looked through.
constexpr size_t kMaxSkipped = 64;
constexpr size_t kMaxPathBytes = 256;
// The mangled names of one call's frames, and of one frame.
constexpr size_t kNameBytes = 16384;
constexpr size_t kMaxNameBytes = 4096;
constexpr size_t kSymbolsPerRead = 512;
constexpr size_t kSectionsPerRead = 64;
// " 23# " name "...+0x" offset " in " path "... (0x" address ")\n"
static_assert(5 + 203 + 3 + 16 + 4 + kMaxPathBytes + 3 + 4 + 16 + 2 <= kMaxFrameLine);

struct Frame {
  int module = -1;  // index in Room::modules; -1: none
  bool named = false;
  ElfW(Word) name_at = 0;  // of the name in the module's string table
  uintptr_t function = 0;  // start of the function, as the module's file gives it
  size_t name = 0;         // in Room::names
  size_t name_size = 0;
  bool name_cut = false;
};

struct Module {
  uintptr_t header = 0;  // where its first bytes (its ELF header) are mapped
  uintptr_t header_end = 0;
  bool header_readable = false;
  uint64_t inode = 0;
  uintptr_t bias = 0;  // a file address plus this is its address in memory
  char path[kMaxPathBytes + 1];
  size_t path_size = 0;
  bool path_cut = false;
  bool given = false;  // its path written at a frame before
};

// Everything a call reads in, static: the alternate signal stack it may run
// on is small.
struct Room {
  Frame frames[kMaxStackFrames];
  Module modules[kMaxStackFrames];
  size_t module_count = 0;
  char maps[4096];  // lines of /proc/self/maps
  ElfW(Sym) symbols[kSymbolsPerRead];
  ElfW(Shdr) sections[kSectionsPerRead];
  char names[kNameBytes];
  size_t names_used = 0;
};
Room rooms[2];

// What PrepareFrames opened: /proc/self/maps of the process `maps_pid`, and
// the executable, with its path as /proc/self/maps gives it then.
std::atomic<int> maps_fd{-1};
std::atomic<pid_t> maps_pid{0};
std::atomic<int> exe_fd{-1};
char exe_path[kMaxPathBytes + 1];
std::atomic<size_t> exe_path_size{0};

// What the unwinder's callback looks for and keeps.
struct Walk {
  uintptr_t from;
  size_t skip;
  StackFrames* frames;
  bool started = false;
  size_t skipped = 0;
};

_Unwind_Reason_Code OnFrame(_Unwind_Context* context, void* arg) {
  Walk& walk = *static_cast<Walk*>(arg);
  int exact = 0;  // a signal's frame: the address is of the instruction itself
  const uintptr_t ip = _Unwind_GetIPInfo(context, &exact);
  if (!walk.started) {
    if (ip != walk.from) return ++walk.skipped < kMaxSkipped ? _URC_NO_REASON : _URC_END_OF_STACK;
    walk.started = true;
  } else if (ip == 0) {
    return _URC_END_OF_STACK;
  }
  StackFrames& f = *walk.frames;
  if (walk.skip > 0) {
    --walk.skip;
  } else if (f.count < kMaxStackFrames) {
    f.pcs[f.count++] = exact != 0 || ip == 0 ? ip : ip - 1;
  } else if (++f.more > kMaxFramesCounted) {
    return _URC_END_OF_STACK;
  }
  return _URC_NO_REASON;
}

_Unwind_Reason_Code Ignore(_Unwind_Context*, void*) { return _URC_NO_REASON; }

// Up to `size` bytes at `offset` of `fd`: the number read.
size_t ReadUpTo(int fd, uint64_t offset, void* out, size_t size) {
  auto* at = static_cast<char*>(out);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, at + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

bool ReadAt(int fd, uint64_t offset, void* out, size_t size) {
  return ReadUpTo(fd, offset, out, size) == size;
}

// The lines of a file from its start, read into fixed room; a line longer
// than the room gives its start, the rest is skipped.
class LineReader {
 public:
  LineReader(int fd, char* room, size_t size) : fd_(fd), room_(room), size_(size) {}

  bool Next(std::string_view* line) {
    for (;;) {
      char* start = room_ + begin_;
      if (auto* nl = static_cast<char*>(std::memchr(start, '\n', end_ - begin_))) {
        begin_ = static_cast<size_t>(nl + 1 - room_);
        if (skip_) {
          skip_ = false;
          continue;
        }
        *line = std::string_view(start, static_cast<size_t>(nl - start));
        return true;
      }
      if (eof_) {
        if (begin_ == end_ || skip_) return false;
        *line = std::string_view(start, end_ - begin_);
        begin_ = end_;
        return true;
      }
      std::memmove(room_, start, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
      if (end_ == size_) {
        end_ = 0;
        if (skip_) continue;
        skip_ = true;
        *line = std::string_view(room_, size_);
        return true;
      }
      const size_t n = ReadUpTo(fd_, offset_, room_ + end_, size_ - end_);
      eof_ = n == 0;
      end_ += n;
      offset_ += n;
    }
  }

 private:
  int fd_;
  char* room_;
  size_t size_;
  uint64_t offset_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  bool skip_ = false;  // the rest of a line too long for the room
};

// A line of /proc/self/maps: "start-end perms offset dev inode  path".
struct Mapping {
  uintptr_t start = 0;
  uintptr_t end = 0;
  bool readable = false;
  uint64_t offset = 0;
  uint64_t inode = 0;
  std::string_view path;
};

// Reads a number in `base` from the front of `s`; false when none is there.
bool TakeNumber(std::string_view& s, unsigned base, uint64_t* v) {
  size_t i = 0;
  *v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else {
      break;
    }
    *v = *v * base + d;
  }
  s.remove_prefix(i);
  return i > 0;
}

bool TakeChar(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

std::string_view TakeField(std::string_view& s) {
  const size_t n = std::min(s.find(' '), s.size());
  const std::string_view field = s.substr(0, n);
  s.remove_prefix(n);
  return field;
}

bool ParseMapping(std::string_view s, Mapping* m) {
  uint64_t start, end;
  if (!TakeNumber(s, 16, &start) || !TakeChar(s, '-') || !TakeNumber(s, 16, &end) ||
      !TakeChar(s, ' ')) {
    return false;
  }
  m->start = static_cast<uintptr_t>(start);
  m->end = static_cast<uintptr_t>(end);
  const std::string_view perms = TakeField(s);
  m->readable = !perms.empty() && perms.front() == 'r';
  if (!TakeChar(s, ' ') || !TakeNumber(s, 16, &m->offset) || !TakeChar(s, ' ')) return false;
  (void)TakeField(s);  // the device
  if (!TakeChar(s, ' ') || !TakeNumber(s, 10, &m->inode)) return false;
  while (TakeChar(s, ' ')) {
  }
  m->path = s;
  return true;
}

// The module whose first mapping is `first`, added when new; -1 when there
// is no room.
int ModuleOf(Room& room, const Mapping& first) {
  for (size_t i = 0; i < room.module_count; ++i) {
    if (room.modules[i].header == first.start) return static_cast<int>(i);
  }
  if (room.module_count == kMaxStackFrames) return -1;
  Module& m = room.modules[room.module_count];
  m = Module{};
  m.header = first.start;
  m.header_end = first.end;
  m.header_readable = first.readable;
  m.inode = first.inode;
  m.path_size = std::min(first.path.size(), kMaxPathBytes);
  m.path_cut = m.path_size < first.path.size();
  std::memcpy(m.path, first.path.data(), m.path_size);
  m.path[m.path_size] = '\0';
  return static_cast<int>(room.module_count++);
}

// A file address plus the bias is its address in memory. The first mapping
// holds the ELF header and the first loaded segment (file offset 0): mapped
// at the bias plus that segment's address, less its offset within the page.
uintptr_t LoadBias(const Module& m) {
  using Ehdr = ElfW(Ehdr);
  using Phdr = ElfW(Phdr);
  const uintptr_t room_there = m.header_end - m.header;
  if (!m.header_readable || room_there < sizeof(Ehdr)) return m.header;
  const auto* header = reinterpret_cast<const Ehdr*>(m.header);
  if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_phentsize != sizeof(Phdr) ||
      header->e_phoff > room_there ||
      header->e_phnum > (room_there - header->e_phoff) / sizeof(Phdr)) {
    return m.header;
  }
  const auto* segments = reinterpret_cast<const Phdr*>(m.header + header->e_phoff);
  for (size_t i = 0; i < header->e_phnum; ++i) {
    const Phdr& s = segments[i];
    if (s.p_type == PT_LOAD) return m.header - static_cast<uintptr_t>(s.p_vaddr - s.p_offset);
  }
  return m.header;
}

// Finds each frame's module in /proc/self/maps. A module's mappings follow
// the one of its first bytes, with the same inode.
void FindModules(Room& room, const StackFrames& frames) {
  const bool kept = maps_pid.load(std::memory_order_acquire) == ::getpid();
  const int fd = kept ? maps_fd.load(std::memory_order_relaxed)
                      : ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  LineReader lines(fd, room.maps, sizeof room.maps);
  Mapping first;  // the last mapping of a file's first bytes; its path is not kept
  for (std::string_view line; lines.Next(&line);) {
    Mapping m;
    if (!ParseMapping(line, &m) || m.inode == 0) continue;
    if (m.offset == 0) first = m;
    if (m.inode != first.inode) continue;
    for (size_t i = 0; i < frames.count; ++i) {
      Frame& f = room.frames[i];
      if (f.module >= 0 || frames.pcs[i] < m.start || frames.pcs[i] >= m.end) continue;
      first.path = m.path;
      f.module = ModuleOf(room, first);
    }
  }
  if (!kept) ::close(fd);
  for (size_t i = 0; i < room.module_count; ++i) room.modules[i].bias = LoadBias(room.modules[i]);
}

// The file mapped as `m`: the executable kept open (by its path, which gets
// " (deleted)" once the file is replaced or deleted), else its path or
// /proc/self/exe, if of the mapped inode; -1 when none is that file.
// `*owned`: the caller closes it.
int OpenModuleFile(const Module& m, bool* owned) {
  const std::string_view exe_at(exe_path, exe_path_size.load(std::memory_order_acquire));
  std::string_view mapped(m.path, m.path_size);
  if (!exe_at.ends_with(" (deleted)") && mapped.ends_with(" (deleted)")) mapped.remove_suffix(10);
  *owned = false;
  if (!exe_at.empty() && !m.path_cut && mapped == exe_at) return exe_fd.load();
  *owned = true;
  struct stat st {};
  const char* const paths[] = {m.path_cut ? nullptr : m.path, "/proc/self/exe"};
  for (const char* path : paths) {
    if (path == nullptr) continue;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (::fstat(fd, &st) == 0 && st.st_ino == m.inode) return fd;
    ::close(fd);
  }
  return -1;
}

// The symbol table of an ELF file and the string table of its names.
struct SymbolTable {
  uint64_t offset = 0;
  uint64_t count = 0;
  uint64_t names = 0;
  uint64_t names_size = 0;
};

// .symtab, else .dynsym; false when the file has neither.
bool FindSymbolTable(Room& room, int fd, SymbolTable* table) {
  using Shdr = ElfW(Shdr);
  ElfW(Ehdr) header;
  if (!ReadAt(fd, 0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_shentsize != sizeof(Shdr)) {
    return false;
  }
  Shdr symbols{};
  for (size_t first = 0; first < header.e_shnum && symbols.sh_type != SHT_SYMTAB;
       first += kSectionsPerRead) {
    const size_t n = std::min<size_t>(kSectionsPerRead, header.e_shnum - first);
    if (!ReadAt(fd, header.e_shoff + first * sizeof(Shdr), room.sections, n * sizeof(Shdr))) {
      return false;
    }
    for (size_t k = 0; k < n && symbols.sh_type != SHT_SYMTAB; ++k) {
      const Shdr& s = room.sections[k];
      if (s.sh_type == SHT_SYMTAB || s.sh_type == SHT_DYNSYM) symbols = s;
    }
  }
  Shdr names;
  if (symbols.sh_type == SHT_NULL || symbols.sh_entsize != sizeof(ElfW(Sym)) ||
      symbols.sh_link >= header.e_shnum ||
      !ReadAt(fd, header.e_shoff + symbols.sh_link * sizeof(Shdr), &names, sizeof names) ||
      names.sh_type != SHT_STRTAB) {
    return false;
  }
  *table = {symbols.sh_offset, symbols.sh_size / sizeof(ElfW(Sym)), names.sh_offset, names.sh_size};
  return true;
}

// Names the frames of module `index` from its file's symbol table, each by
// the first function that holds it; false when the file could not be opened.
bool NameFrames(Room& room, const StackFrames& frames, int index) {
  const Module& m = room.modules[index];
  bool owned = false;
  const int fd = OpenModuleFile(m, &owned);
  if (fd < 0) return false;
  SymbolTable table;
  const bool found = FindSymbolTable(room, fd, &table);
  for (uint64_t first = 0; found && first < table.count; first += kSymbolsPerRead) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kSymbolsPerRead, table.count - first));
    if (!ReadAt(fd, table.offset + first * sizeof(ElfW(Sym)), room.symbols,
                n * sizeof(ElfW(Sym)))) {
      break;
    }
    for (size_t k = 0; k < n; ++k) {
      const ElfW(Sym)& s = room.symbols[k];
      const auto type = ELF64_ST_TYPE(s.st_info);  // the same for 32-bit symbols
      if ((type != STT_FUNC && type != STT_GNU_IFUNC) || s.st_shndx == SHN_UNDEF ||
          s.st_size == 0) {
        continue;
      }
      for (size_t i = 0; i < frames.count; ++i) {
        Frame& f = room.frames[i];
        if (f.module != index || f.named || frames.pcs[i] - m.bias - s.st_value >= s.st_size) {
          continue;
        }
        f.named = true;
        f.name_at = s.st_name;
        f.function = static_cast<uintptr_t>(s.st_value);
      }
    }
  }
  for (size_t i = 0; i < frames.count; ++i) {
    Frame& f = room.frames[i];
    if (f.module != index || !f.named) continue;
    f.named = false;
    if (!found || f.name_at >= table.names_size) continue;
    const size_t want = std::min<size_t>(
        {kMaxNameBytes, kNameBytes - room.names_used, table.names_size - f.name_at});
    const size_t got = ReadUpTo(fd, table.names + f.name_at, room.names + room.names_used, want);
    const char* name = room.names + room.names_used;
    const auto* nul = static_cast<const char*>(std::memchr(name, '\0', got));
    f.name = room.names_used;
    f.name_size = nul != nullptr ? static_cast<size_t>(nul - name) : got;
    f.name_cut = nul == nullptr;
    f.named = f.name_size > 0;
    room.names_used += f.name_size;
  }
  if (owned) ::close(fd);
  return true;
}

std::string_view FileName(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// " N# function+0xOFF in module (0xADDR)\n"
void FrameLine(Room& room, const StackFrames& frames, size_t i, NameWriter name, FixedText& line) {
  const Frame& f = room.frames[i];
  if (i < 10) line.Add(" ");
  line.AddDecimal(i);
  line.Add("# ");
  if (f.module < 0) {
    line.AddHex(frames.pcs[i]);
    line.Add("\n");
    return;
  }
  Module& m = room.modules[f.module];
  const uintptr_t address = frames.pcs[i] - m.bias;
  if (f.named && name != nullptr) {
    name(std::string_view(room.names + f.name, f.name_size), f.name_cut, line);
    line.Add("+");
    line.AddHex(address - f.function);
  } else {
    line.Add("??");
  }
  line.Add(" in ");
  const std::string_view path(m.path, m.path_size);
  // Given before, and no other module given has its file name: that name.
  bool by_name = m.given;
  for (size_t k = 0; by_name && k < room.module_count; ++k) {
    const Module& other = room.modules[k];
    by_name = &other == &m || !other.given ||
              FileName(std::string_view(other.path, other.path_size)) != FileName(path);
  }
  line.Add(by_name ? FileName(path) : path);
  if (m.path_cut && !by_name) line.Add("...");
  m.given = true;
  line.Add(" (");
  line.AddHex(address);
  line.Add(")\n");
}

}  // namespace

void Unwind(uintptr_t from, size_t skip, StackFrames& frames) {
  frames.count = 0;
  frames.more = 0;
  Walk walk{from, skip, &frames};
  (void)_Unwind_Backtrace(OnFrame, &walk);
  if (!walk.started) {
    frames.count = 1;
    frames.pcs[0] = from;
  }
}

size_t FormatFrames(const StackFrames& frames, FrameRoom which, NameWriter name, char* out,
                    size_t size, bool* complete) {
  Room& room = rooms[static_cast<int>(which)];
  room.module_count = 0;
  room.names_used = 0;
  for (Frame& f : room.frames) f = Frame{};
  FindModules(room, frames);
  bool all = true;
  for (size_t i = 0; name != nullptr && i < room.module_count; ++i) {
    all = NameFrames(room, frames, static_cast<int>(i)) && all;
  }
  if (complete != nullptr) *complete = all;

  FixedText text(out, size);
  char line_room[kMaxFrameLine];
  for (size_t i = 0; i < frames.count; ++i) {
    FixedText line(line_room, sizeof line_room);
    FrameLine(room, frames, i, name, line);
    if (line.size() > size - text.size()) return text.size();
    text.Add(line.view());
  }
  if (frames.more > 0) {
    FixedText line(line_room, sizeof line_room);
    line.Add(" ... and ");
    if (frames.more > kMaxFramesCounted) line.Add("more than ");
    line.AddDecimal(std::min(frames.more, kMaxFramesCounted));
    line.Add(" more frames\n");
    if (line.size() <= size - text.size()) text.Add(line.view());
  }
  return text.size();
}

void PrepareFrames() {
  (void)_Unwind_Backtrace(Ignore, nullptr);
  int none = -1;
  const int exe = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (exe >= 0 && !exe_fd.compare_exchange_strong(none, exe)) ::close(exe);
  if (exe_fd.load() >= 0 && exe_path_size.load() == 0) {
    const ssize_t n = ::readlink("/proc/self/exe", exe_path, kMaxPathBytes);
    if (n > 0 && n < static_cast<ssize_t>(kMaxPathBytes)) {
      exe_path_size.store(static_cast<size_t>(n));
    }
  }
  if (maps_pid.load() == ::getpid()) return;
  const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps < 0) return;
  const int before = maps_fd.exchange(maps);
  if (before >= 0) ::close(before);
  maps_pid.store(::getpid(), std::memory_order_release);
}

}  // namespace mallsvc::util::internal
