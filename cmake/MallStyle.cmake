# The naming and test-assertion style of the tree, and its check (run by
# ctest as "style").
#
#   cmake -DMALL_STYLE_ROOT=<tree> -P cmake/MallStyle.cmake
#
# Scans every .h/.cpp file below the top folders of the layers table
# (cmake/MallLayers.cmake), generated messages (`*.pb.*`) and build trees
# aside, and fails, naming file, line and rule, on:
#
# - a lowerCamel name: a variable, data member or function parameter whose
#   name starts lower-case and holds an upper-case letter (`fooBar`,
#   `fooBar_`). Variables, parameters and struct fields are snake_case, class
#   members snake_case with a trailing `_`, constants `kName`.
# - a lowerCamel function: a function declared or defined under such a name
#   (`bool isValid() const;`, `Error Store::saveRow(...) {`); types and
#   functions are PascalCase. Types are not judged here, nor is the case of
#   an upper-case name (a struct's `UserID` keeps the name its record
#   carries).
#
# A name that is fixed outside the tree (a struct field mirroring a JSON key
# or a column, a function that the back end's other services know by that
# name) keeps its spelling when its line carries the marker
# `// style: contract name`, or the line before it is that marker alone.
# - a silent assertion: EXPECT_/ASSERT_TRUE or _FALSE on an error's truth,
#   which says on failure only that something failed, or did not. Its
#   condition, `!` aside, ends in `.ok()` or `.error()` (in this tree only
#   Error and Result have those: the test client's is `connected()`), is a
#   name `err`, `error`, `*_err` or `*_error`, or is a call of a function
#   that some file of the tree declares returning an Error or a Result (and
#   none returning a truth value or a number under the same name). The
#   matchers of testing/matchers.h say which error: `EXPECT_THAT(x, IsOk())`,
#   `HasErrorText(...)`, `IsError(...)`, `IsRpcError(...)`. An assertion that
#   streams the error's text (`<< r.error().Text()`) passes, and so does an
#   assertion that something failed when the next statement checks the same
#   value's text or identity (`ASSERT_FALSE(r.ok());` then
#   `EXPECT_EQ(r.error().Text(), ...)`).
#
# Comments and the insides of string and character literals are not read.
# Exit status 0 when nothing is found.
#
#   cmake -DWORK_DIR=<scratch folder> -P cmake/MallStyleTest.cmake
#
# checks this check on planted files.

cmake_minimum_required(VERSION 3.25)

if(NOT MALL_STYLE_ROOT)
  message(FATAL_ERROR "usage: cmake -DMALL_STYLE_ROOT=<tree> -P MallStyle.cmake")
endif()

# The folders to scan: the top folders of the layers table's zones.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/MallLayers.cmake layer_rows REGEX "^  \"[a-z_]+[/:]")
set(top_folders)
foreach(row IN LISTS layer_rows)
  string(REGEX REPLACE "^  \"([a-z_]+).*$" "\\1" top "${row}")
  if(IS_DIRECTORY ${MALL_STYLE_ROOT}/${top})
    list(APPEND top_folders ${top})
  endif()
endforeach()
list(REMOVE_DUPLICATES top_folders)

# A file's text becomes a list of lines. The characters that CMake lists
# treat specially stand in for themselves as control characters: S for ";",
# LB and RB for "[" and "]", BS for "\".
string(ASCII 28 BS)
string(ASCII 29 LB)
string(ASCII 30 RB)
string(ASCII 31 S)

set(id "[A-Za-z_][A-Za-z0-9_]*")
# lowerCamel: lower-case first, an upper-case letter later; not kName.
set(camel "([a-jl-z][A-Za-z0-9_]*[A-Z]|k[a-z0-9_][A-Za-z0-9_]*[A-Z])[A-Za-z0-9_]*")
# A word of a declared type: `const`, `std::map<int,`, `Foo>`, `T::U`.
set(type_word "[A-Za-z_][A-Za-z0-9_:<>,]*")
# First words of what declares no variable: statements, and types, which are
# not judged here.
set(not_a_variable
  return case delete throw goto else new sizeof alignof decltype co_return co_yield co_await
  using typedef namespace class struct union enum concept template operator
  public private protected default do not and or)
list(JOIN not_a_variable "|" not_a_variable)
set(not_a_variable "^(${not_a_variable})$")
# A declaration: type words, then the name, then what may follow a declared
# name (an initialiser, the end, a bit width or range, the next parameter).
set(decl_end "([=,)${S}{]|:[^:]|${LB}|$)")
set(decl_re "(^|[{(,${S}])[ \t]*((${type_word}[ \t*&]+)+)(${camel})[ \t]*${decl_end}")
# The names of a structured binding: `auto& [fooBar, x] =`.
set(binding_re "auto[ \t&*]*${LB}([^${RB}]*)${RB}")
# A declaration whose type ends the line before: the name, then its end.
set(continued_re "^[ \t]*(${camel})[ \t]*([=${S}{]|${LB})")
# A function declared or defined: where a declaration may start (after an
# attribute too), type words, the class or namespace that qualifies the name,
# the name and its parameters' "(". A call has no type words before it, or
# follows a comma (`Foo{ctx, fooBar(x)}`).
set(fn_re "(^|[{}${S}${RB}])[ \t]*((${type_word}[ \t*&]+)+)((${id}::)*)(${camel})[ \t]*\\(")
# A function whose type ends the line before: `const RE2&` then `fooBar() {`.
set(fn_continued_re "^[ \t]*(${id}::)*(${camel})[ \t]*\\(")

set(assert_re "(EXPECT|ASSERT)_(TRUE|FALSE)[ \t]*\\(")

# What each failure says.
set(camel_rule "variables, parameters and fields are snake_case, class members snake_case_,")
string(APPEND camel_rule " constants kName")
set(function_rule "types and functions are PascalCase")
set(assert_rule "say which error with EXPECT_THAT(..., IsOk()), HasErrorText(...),")
string(APPEND assert_rule " IsError(...) or IsRpcError(...) (testing/matchers.h)")

set(problems)
set(scanned 0)

# `line` with its comments and the insides of its literals blanked, into
# `code`; `in_block` (inside a /* comment) and `raw_end` (the text that ends
# the raw string the line is in, or "") carry from line to line.
macro(mall_code_of)
  set(rest "${line}")
  set(code "")
  if(NOT raw_end STREQUAL "")
    string(FIND "${rest}" "${raw_end}" at)
    if(at EQUAL -1)
      set(rest "")
    else()
      string(LENGTH "${raw_end}" len)
      math(EXPR at "${at} + ${len}")
      string(SUBSTRING "${rest}" ${at} -1 rest)
      set(code "\"\"")
      set(raw_end "")
    endif()
  endif()
  if(in_block)
    string(FIND "${rest}" "*/" at)
    if(at EQUAL -1)
      set(rest "")
    else()
      math(EXPR at "${at} + 2")
      string(SUBSTRING "${rest}" ${at} -1 rest)
      set(code "${code} ")
      set(in_block FALSE)
    endif()
  endif()
  while(NOT rest STREQUAL "")
    if(NOT rest MATCHES "[\"'/]")
      string(APPEND code "${rest}")
      break()
    endif()
    if(rest MATCHES "^[^\"'/]+")
      string(LENGTH "${CMAKE_MATCH_0}" at)
      string(SUBSTRING "${rest}" ${at} -1 rest)
      string(APPEND code "${CMAKE_MATCH_0}")
    endif()
    if(rest MATCHES "^//")
      break()
    elseif(rest MATCHES "^/\\*")
      string(FIND "${rest}" "*/" at)
      if(at LESS 2)
        set(in_block TRUE)
        break()
      endif()
      math(EXPR at "${at} + 2")
      string(SUBSTRING "${rest}" ${at} -1 rest)
      string(APPEND code " ")
    elseif(rest MATCHES "^/")
      string(SUBSTRING "${rest}" 1 -1 rest)
      string(APPEND code "/")
    elseif(code MATCHES "(^|[^A-Za-z0-9_])(u8|u|U|L)?R$" AND rest MATCHES "^\"([^ ()${BS}\"]*)\\(")
      # A raw string: it ends at `)delim"`, perhaps lines later.
      set(end ")${CMAKE_MATCH_1}\"")
      string(LENGTH "${CMAKE_MATCH_0}" at)
      string(SUBSTRING "${rest}" ${at} -1 rest)
      string(FIND "${rest}" "${end}" at)
      if(at EQUAL -1)
        set(raw_end "${end}")
        break()
      endif()
      string(LENGTH "${end}" len)
      math(EXPR at "${at} + ${len}")
      string(SUBSTRING "${rest}" ${at} -1 rest)
      string(APPEND code "\"\"")
    elseif(rest MATCHES "^\"(${BS}.|[^\"${BS}])*\"")
      string(LENGTH "${CMAKE_MATCH_0}" at)
      string(SUBSTRING "${rest}" ${at} -1 rest)
      string(APPEND code "\"\"")
    elseif(rest MATCHES "^'" AND code MATCHES "[0-9A-Fa-f]$")
      # A digit separator: 1'000.
      string(SUBSTRING "${rest}" 1 -1 rest)
    elseif(rest MATCHES "^'(${BS}.[^']*|[^'${BS}])'")
      string(LENGTH "${CMAKE_MATCH_0}" at)
      string(SUBSTRING "${rest}" ${at} -1 rest)
      string(APPEND code "''")
    else()
      break()  # an unclosed literal: the rest is not code
    endif()
  endwhile()
endmacro()

# The lowerCamel names that the code line `code` declares into `out`; `prev`
# is the code line before it.
function(mall_camel_names code prev out)
  set(found)
  set(rest "${code}")
  while(rest MATCHES "${decl_re}")
    set(match "${CMAKE_MATCH_0}")
    set(name "${CMAKE_MATCH_4}")
    set(end "${CMAKE_MATCH_6}")
    string(REGEX MATCH "^[ \t]*(${id})" first "${CMAKE_MATCH_2}")
    if(NOT CMAKE_MATCH_1 MATCHES "${not_a_variable}")
      list(APPEND found "${name}")
    endif()
    # On from the character after the name, which may start the next one.
    string(FIND "${rest}" "${match}" at)
    string(LENGTH "${match}" len)
    string(LENGTH "${end}" end_len)
    math(EXPR at "${at} + ${len} - ${end_len}")
    string(SUBSTRING "${rest}" ${at} -1 rest)
  endwhile()
  if(code MATCHES "${binding_re}")
    string(REPLACE "," ";" names "${CMAKE_MATCH_1}")
    foreach(name IN LISTS names)
      string(STRIP "${name}" name)
      if(name MATCHES "^${camel}$")
        list(APPEND found "${name}")
      endif()
    endforeach()
  endif()
  # A type alone on the line before: `std::shared_ptr<Foo>` then `fooBar;`.
  if(code MATCHES "${continued_re}")
    set(name "${CMAKE_MATCH_1}")
  else()
    set(name "")
  endif()
  if(NOT name STREQUAL "" AND prev MATCHES "[A-Za-z0-9_>*&][ \t]*$" AND
     NOT prev MATCHES "[=${S}{}()]|<<|^[ \t]*#")
    string(REGEX MATCH "^[ \t]*(${id})" first "${prev}")
    if(NOT CMAKE_MATCH_1 MATCHES "${not_a_variable}")
      list(APPEND found "${name}")
    endif()
  endif()
  list(REMOVE_DUPLICATES found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The lowerCamel functions that the code line `code` declares or defines into
# `out`; `prev` is the code line before it.
function(mall_camel_functions code prev out)
  set(found)
  # `template <typename T> T fooBar(T x)`: the declaration after the head.
  string(REGEX REPLACE "^([ \t]*)template[ \t]*<[^<>]*>" "\\1" rest "${code}")
  while(rest MATCHES "${fn_re}")
    set(match "${CMAKE_MATCH_0}")
    set(name "${CMAKE_MATCH_6}")
    string(STRIP "${CMAKE_MATCH_2}" types)
    string(REGEX MATCH "^(${id})" first "${types}")
    # Specifiers alone declare a constructor: `explicit deviceInfo(int n);`.
    if(NOT first MATCHES "${not_a_variable}" AND NOT types MATCHES ",$" AND
       NOT types MATCHES "^((explicit|constexpr|consteval|inline)[ \t]*)+$")
      list(APPEND found "${name}")
    endif()
    string(FIND "${rest}" "${match}" at)
    string(LENGTH "${match}" len)
    math(EXPR at "${at} + ${len}")
    string(SUBSTRING "${rest}" ${at} -1 rest)
  endwhile()
  if(code MATCHES "${fn_continued_re}")
    set(name "${CMAKE_MATCH_2}")
    if(prev MATCHES "[A-Za-z0-9_>*&][ \t]*$" AND NOT prev MATCHES "[=${S}{}(),]|<<|^[ \t]*#")
      string(REGEX MATCH "^[ \t]*(${id})" first "${prev}")
      if(NOT CMAKE_MATCH_1 MATCHES "${not_a_variable}")
        list(APPEND found "${name}")
      endif()
    endif()
  endif()
  list(REMOVE_DUPLICATES found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The condition of the assertion `stmt` (from its macro's name to the
# closing parenthesis and what it streams) into `cond`, what follows the
# condition into `tail`.
function(mall_assert_parts stmt cond_out tail_out)
  string(REGEX MATCH "${assert_re}" head "${stmt}")
  string(FIND "${stmt}" "${head}" at)
  string(LENGTH "${head}" len)
  math(EXPR at "${at} + ${len}")
  string(SUBSTRING "${stmt}" ${at} -1 rest)
  string(REGEX MATCHALL "[()]|[^()]+" tokens "${rest}")
  set(depth 0)
  set(cond "")
  set(tail "")
  set(done FALSE)
  foreach(token IN LISTS tokens)
    if(done)
      string(APPEND tail "${token}")
    elseif(token STREQUAL ")" AND depth EQUAL 0)
      set(done TRUE)
    else()
      if(token STREQUAL "(")
        math(EXPR depth "${depth} + 1")
      elseif(token STREQUAL ")")
        math(EXPR depth "${depth} - 1")
      endif()
      string(APPEND cond "${token}")
    endif()
  endforeach()
  string(STRIP "${cond}" cond)
  set(${cond_out} "${cond}" PARENT_SCOPE)
  set(${tail_out} "${tail}" PARENT_SCOPE)
endfunction()

# The name of the function whose call `value` is (`db.Query(ctx, q)`:
# Query; `Make(a).Check()`: Check), or "" when `value` is not a call alone.
function(mall_called value out)
  set(${out} "" PARENT_SCOPE)
  if(NOT value MATCHES "\\)$")
    return()
  endif()
  string(REGEX MATCHALL "[()]|[^()]+" tokens "${value}")
  set(depth 0)
  set(before "")
  set(name "")
  foreach(token IN LISTS tokens)
    if(token STREQUAL "(")
      if(depth EQUAL 0)
        set(name "")
        if(before MATCHES "(${id})[ \t]*$")
          set(name "${CMAKE_MATCH_1}")
        endif()
      endif()
      math(EXPR depth "${depth} + 1")
    elseif(token STREQUAL ")")
      math(EXPR depth "${depth} - 1")
    elseif(depth EQUAL 0)
      if(NOT token MATCHES "^([A-Za-z0-9_:. \t]|->)*$")
        return()  # an operator: not a call alone
      endif()
      set(before "${token}")
    endif()
  endforeach()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# Judges the assertion `stmt` (a whole statement) given the code of the
# statement after it, `next`; appends to `problems` in the caller.
function(mall_judge_assert file line_no stmt next)
  mall_assert_parts("${stmt}" cond tail)
  string(REGEX MATCH "${assert_re}" head "${stmt}")
  set(expects_true TRUE)
  if(head MATCHES "FALSE")
    set(expects_true FALSE)
  endif()
  set(value "${cond}")
  if(value MATCHES "^!(.*)$")
    string(STRIP "${CMAKE_MATCH_1}" value)
    if(expects_true)
      set(expects_true FALSE)
    else()
      set(expects_true TRUE)
    endif()
  endif()
  # What it asserts of which value: `failure` is true when it asserts that
  # something failed.
  mall_called("${value}" called)
  if(value MATCHES "^(.+)(\\.|->)ok\\(\\)$")
    set(subject "${CMAKE_MATCH_1}")
    if(expects_true)
      set(failure FALSE)
    else()
      set(failure TRUE)
    endif()
  elseif(value MATCHES "^(.+)(\\.|->)error\\(\\)$")
    set(subject "${CMAKE_MATCH_1}")
    set(failure ${expects_true})
  elseif(value MATCHES "^(err|error|[A-Za-z0-9_]*_err|[A-Za-z0-9_]*_error)$")
    set(subject "${value}")
    set(failure ${expects_true})
  elseif(called AND called IN_LIST error_fns AND NOT called IN_LIST truthy_fns)
    set(subject "${value}")
    set(failure ${expects_true})
  else()
    return()
  endif()
  # It says which error when it streams the error's text.
  if(tail MATCHES "<<.*(Text\\(\\)|error\\(\\))")
    return()
  endif()
  # An assertion that something failed, then a check of what failed.
  if(failure)
    string(REGEX REPLACE "([][.*+?^$()|\\\\])" "\\\\\\1" subject_re "${subject}")
    if(next MATCHES "(^|[^A-Za-z0-9_.])${subject_re}([^A-Za-z0-9_]|$)" AND
       next MATCHES "Text\\(\\)|\\.Is\\(|As<|HasErrorText\\(|IsError\\(|IsRpcError\\(")
      return()
    endif()
  endif()
  set(problems ${problems}
      "${file}:${line_no}: silent assertion `${head}${cond})`: ${assert_rule}"
      PARENT_SCOPE)
endfunction()

# The functions that return an Error or a Result (`error_fns`), and those of
# the same names that return something else that tests as true or false
# (`truthy_fns`): an assertion on the truth of a call judges the first only.
set(ret_tail "[ \t\n]+(${id}::)*(${id})\\(")
set(error_decl_re "(^|[^A-Za-z0-9_:<])(Error|Result<[^${S}{}()]*>)${ret_tail}")
set(truthy "bool|int|unsigned|long|short|char|size_t|ssize_t|u?int[0-9]+_t|double|float")
set(truthy "${truthy}|std::optional<[^${S}{}()]*>|${id}[ \t]*[*]")
set(truthy_decl_re "(^|[^A-Za-z0-9_:<])(${truthy})${ret_tail}")
set(error_fns)
set(truthy_fns)

# The assertions of every file, judged once every file has been read: a
# record each of file, line, statement and the statement after it.
string(ASCII 1 US)
set(assertions)

foreach(top IN LISTS top_folders)
  file(GLOB_RECURSE files RELATIVE ${MALL_STYLE_ROOT}
       ${MALL_STYLE_ROOT}/${top}/*.h ${MALL_STYLE_ROOT}/${top}/*.cpp)
  list(SORT files)
  foreach(file IN LISTS files)
    if(file MATCHES "\\.pb\\.[^/]*$" OR file MATCHES "(^|/)(build[^/]*|CMakeFiles)/")
      continue()
    endif()
    math(EXPR scanned "${scanned} + 1")
    file(READ ${MALL_STYLE_ROOT}/${file} text)
    if(text STREQUAL "")
      continue()
    endif()
    string(REPLACE "\\" "${BS}" text "${text}")
    string(REPLACE ";" "${S}" text "${text}")
    string(REPLACE "[" "${LB}" text "${text}")
    string(REPLACE "]" "${RB}" text "${text}")
    foreach(kind error truthy)
      string(REGEX MATCHALL "${${kind}_decl_re}" decls "${text}")
      foreach(decl IN LISTS decls)
        string(REGEX MATCH "(${id})\\($" name "${decl}")
        list(APPEND ${kind}_fns "${CMAKE_MATCH_1}")
      endforeach()
    endforeach()
    string(REPLACE "\n" ";" lines "${text}")
    set(in_block FALSE)
    set(raw_end "")
    set(prev "")
    set(line_no 0)
    set(stmt "")  # an assertion still open, or waiting for the statement after it
    set(stmt_line 0)
    set(stmt_open FALSE)
    set(marks_next FALSE)  # the line before was the marker alone
    foreach(line IN LISTS lines)
      math(EXPR line_no "${line_no} + 1")
      set(marked ${marks_next})
      set(marks_next FALSE)
      if(line MATCHES "^[ \t]*//[ \t]*style: contract name")
        set(marks_next TRUE)
      elseif(line MATCHES "//[ \t]*style: contract name")
        set(marked TRUE)
      endif()
      if(line MATCHES "[\"'/]" OR in_block OR NOT raw_end STREQUAL "")
        mall_code_of()
      else()
        set(code "${line}")
      endif()
      if(code MATCHES "^[ \t]*$")
        continue()
      endif()
      # An assertion waiting for the statement after it.
      if(NOT stmt STREQUAL "" AND NOT stmt_open)
        list(APPEND assertions "${file}${US}${stmt_line}${US}${stmt}${US}${code}")
        set(stmt "")
      endif()
      if(stmt_open)
        string(APPEND stmt " ${code}")
      elseif(code MATCHES "${assert_re}")
        set(stmt "${code}")
        set(stmt_line ${line_no})
      endif()
      if(NOT stmt STREQUAL "")
        string(REGEX MATCHALL "\\(" opens "${stmt}")
        string(REGEX MATCHALL "\\)" closes "${stmt}")
        list(LENGTH opens opens)
        list(LENGTH closes closes)
        if(opens GREATER closes)
          set(stmt_open TRUE)
        else()
          set(stmt_open FALSE)
        endif()
      endif()
      if(code MATCHES "(^|[^A-Za-z0-9_])${camel}" AND
         NOT marked)
        mall_camel_names("${code}" "${prev}" names)
        foreach(name IN LISTS names)
          list(APPEND problems
               "${file}:${line_no}: lowerCamel name `${name}`: ${camel_rule}")
        endforeach()
        if(code MATCHES "(^|[^A-Za-z0-9_])${camel}[ \t]*\\(")
          mall_camel_functions("${code}" "${prev}" names)
          foreach(name IN LISTS names)
            list(APPEND problems
                 "${file}:${line_no}: lowerCamel function `${name}`: ${function_rule}")
          endforeach()
        endif()
      endif()
      set(prev "${code}")
    endforeach()
    if(NOT stmt STREQUAL "")
      list(APPEND assertions "${file}${US}${stmt_line}${US}${stmt}${US}")
    endif()
  endforeach()
endforeach()

list(REMOVE_DUPLICATES error_fns)
list(REMOVE_DUPLICATES truthy_fns)
foreach(record IN LISTS assertions)
  string(REPLACE "${US}" ";" fields "${record}")
  list(GET fields 0 file)
  list(GET fields 1 line_no)
  list(GET fields 2 stmt)
  list(LENGTH fields count)
  set(next "")
  if(count GREATER 3)
    list(GET fields 3 next)
  endif()
  mall_judge_assert(${file} ${line_no} "${stmt}" "${next}")
endforeach()

if(problems)
  list(LENGTH problems count)
  list(SORT problems COMPARE NATURAL)
  list(JOIN problems "\n" text)
  string(REPLACE "${S}" ";" text "${text}")
  string(REPLACE "${LB}" "[" text "${text}")
  string(REPLACE "${RB}" "]" text "${text}")
  string(REPLACE "${BS}" "\\" text "${text}")
  message("${text}")
  message(FATAL_ERROR "${count} place(s) against the style of cmake/MallStyle.cmake")
endif()
message(STATUS "style: ${scanned} files keep to the naming and assertion style")
