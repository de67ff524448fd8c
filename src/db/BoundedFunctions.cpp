#include "BoundedFunctions.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

bool isContinuation(unsigned char byte)
{
    return (byte & 0xc0) == 0x80;
}

// Where needle first occurs in haystack at or after `from`; npos when not.
// glibc's memmem is linear in both lengths.
size_t findAt(std::string_view haystack, std::string_view needle, size_t from)
{
    if (from > haystack.size() || needle.size() > haystack.size() - from)
        return std::string_view::npos;
    const void *at = memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    return at ? size_t(static_cast<const char *>(at) - haystack.data()) : std::string_view::npos;
}

std::string_view argumentText(sqlite3_value *value)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
    return text ? std::string_view(text, size_t(sqlite3_value_bytes(value))) : std::string_view();
}

std::string_view argumentBlob(sqlite3_value *value)
{
    const auto *blob = static_cast<const char *>(sqlite3_value_blob(value));
    return blob ? std::string_view(blob, size_t(sqlite3_value_bytes(value))) : std::string_view();
}

// The 1-based place of the needle: in characters in a text, in bytes when
// both are blobs; 0 when it does not occur, NULL when either is NULL.
void instr(sqlite3_context *context, int, sqlite3_value **arguments)
{
    const int haystackType = sqlite3_value_type(arguments[0]);
    const int needleType = sqlite3_value_type(arguments[1]);
    if (haystackType == SQLITE_NULL || needleType == SQLITE_NULL)
        return;
    const bool isText = !(haystackType == SQLITE_BLOB && needleType == SQLITE_BLOB);
    const std::string_view haystack = isText ? argumentText(arguments[0]) : argumentBlob(arguments[0]);
    const std::string_view needle = isText ? argumentText(arguments[1]) : argumentBlob(arguments[1]);
    if (needle.empty()) {
        sqlite3_result_int(context, 1);
        return;
    }
    size_t at = findAt(haystack, needle, 0);
    // In a text only a match at a character's start counts.
    while (isText && at != std::string_view::npos && isContinuation(haystack[at]))
        at = findAt(haystack, needle, at + 1);
    if (at == std::string_view::npos) {
        sqlite3_result_int(context, 0);
        return;
    }
    sqlite3_int64 place = 1;
    if (!isText) {
        place += sqlite3_int64(at);
    } else {
        for (size_t i = 0; i < at; ++i)
            place += isContinuation(haystack[i]) ? 0 : 1;
    }
    sqlite3_result_int64(context, place);
}

// Every occurrence of Y in X replaced by Z, as texts; X as it was when Y is
// empty, NULL when any is NULL.
void replace(sqlite3_context *context, int, sqlite3_value **arguments)
{
    const auto *source = sqlite3_value_text(arguments[0]);
    if (!source)
        return;
    const std::string_view text(reinterpret_cast<const char *>(source), size_t(sqlite3_value_bytes(arguments[0])));
    const auto *pattern = sqlite3_value_text(arguments[1]);
    if (!pattern)
        return;
    if (pattern[0] == 0) {
        sqlite3_result_value(context, arguments[0]);
        return;
    }
    const std::string_view needle(reinterpret_cast<const char *>(pattern), size_t(sqlite3_value_bytes(arguments[1])));
    const auto *by = sqlite3_value_text(arguments[2]);
    if (!by)
        return;
    const std::string_view replacement(reinterpret_cast<const char *>(by), size_t(sqlite3_value_bytes(arguments[2])));
    const size_t limit = size_t(sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1));
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t at = findAt(text, needle, from);
        const size_t end = at == std::string_view::npos ? text.size() : at;
        if (out.size() + (end - from) + (at == std::string_view::npos ? 0 : replacement.size()) > limit) {
            sqlite3_result_error_toobig(context);
            return;
        }
        out.append(text.substr(from, end - from));
        if (at == std::string_view::npos)
            break;
        out.append(replacement);
        from = at + needle.size();
    }
    sqlite3_result_text64(context, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The characters of Y as the library splits a text: a byte from 0xc0 up
// takes the continuation bytes after it. Each with its first place in Y,
// since the library takes the first that matches.
struct CharacterSet {
    std::unordered_map<std::string_view, size_t> places;
    size_t longest = 0;

    explicit CharacterSet(std::string_view set)
    {
        size_t i = 0;
        while (i < set.size()) {
            size_t end = i + 1;
            if (static_cast<unsigned char>(set[i]) >= 0xc0)
                while (end < set.size() && isContinuation(set[end]))
                    ++end;
            places.try_emplace(set.substr(i, end - i), places.size());
            longest = std::max(longest, end - i);
            i = end;
        }
    }
    // The length of the set's character that the text starts (or ends) with,
    // the one first in the set when several do; 0 when none.
    size_t match(std::string_view text, bool atEnd) const
    {
        size_t best = 0;
        size_t bestPlace = SIZE_MAX;
        for (size_t length = 1; length <= longest && length <= text.size(); ++length) {
            const auto it = places.find(atEnd ? text.substr(text.size() - length) : text.substr(0, length));
            if (it != places.end() && it->second < bestPlace) {
                best = length;
                bestPlace = it->second;
            }
        }
        return best;
    }
};

// The longest character of a valid UTF-8 text; longer ones (broken texts)
// would make each step cost their length.
constexpr size_t kLongestCharacter = 4;

// ltrim (1), rtrim (2) and trim (3) with a set of characters.
void trim(sqlite3_context *context, int, sqlite3_value **arguments)
{
    if (sqlite3_value_type(arguments[0]) == SQLITE_NULL)
        return;
    const auto *source = sqlite3_value_text(arguments[0]);
    if (!source)
        return;
    std::string_view text(reinterpret_cast<const char *>(source), size_t(sqlite3_value_bytes(arguments[0])));
    const auto *set = sqlite3_value_text(arguments[1]);
    if (!set)
        return;
    const CharacterSet characters(
        std::string_view(reinterpret_cast<const char *>(set), size_t(sqlite3_value_bytes(arguments[1]))));
    if (characters.longest > kLongestCharacter) {
        sqlite3_result_error(context, "trim() with a broken text as its set is not allowed in a web app's database.",
                             -1);
        return;
    }
    const auto sides = reinterpret_cast<intptr_t>(sqlite3_user_data(context));
    if (!characters.places.empty()) {
        if (sides & 1) {
            while (const size_t length = characters.match(text, false))
                text.remove_prefix(length);
        }
        if (sides & 2) {
            while (const size_t length = characters.match(text, true))
                text.remove_suffix(length);
        }
    }
    sqlite3_result_text64(context, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

} // namespace

bool BoundedFunctions::install(sqlite3 *db)
{
    constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    bool ok = sqlite3_create_function(db, "instr", 2, flags, nullptr, instr, nullptr, nullptr) == SQLITE_OK;
    ok = sqlite3_create_function(db, "replace", 3, flags, nullptr, replace, nullptr, nullptr) == SQLITE_OK && ok;
    const std::pair<const char *, intptr_t> trims[] = {{"ltrim", 1}, {"rtrim", 2}, {"trim", 3}};
    for (const auto &[name, sides] : trims)
        ok = sqlite3_create_function(db, name, 2, flags, reinterpret_cast<void *>(sides), trim, nullptr, nullptr) ==
                 SQLITE_OK &&
             ok;
    return ok;
}
