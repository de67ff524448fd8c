#include "BoundedFunctions.h"

#include "TempFileDeadline.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

bool isContinuation(unsigned char byte)
{
    return (byte & 0xc0) == 0x80;
}

// The deadline is read once per this many bytes of work.
constexpr size_t kWorkBetweenChecks = 64 * 1024;

// The work of this thread's calls since it last read the deadline: counted
// across calls, so that a row of many small calls reads it as a large call
// does.
thread_local size_t t_work = 0;

// Counts a function's work and tells when the statement's time is up.
class WorkClock {
public:
    bool passed(size_t work)
    {
        t_work += work;
        if (t_work < kWorkBetweenChecks)
            return false;
        t_work = 0;
        return TempFileDeadline::passed();
    }
};

// A call on arguments of that many bytes, read and not yet looked
// through: counted as work, so that a call on large values looks at the
// deadline before it starts.
bool passedBeforeWork(size_t argumentBytes)
{
    return WorkClock().passed(argumentBytes + 16);
}

// The statement is interrupted: the connection turns this into its refusal.
void stopAtDeadline(sqlite3_context *context)
{
    sqlite3_result_error_code(context, SQLITE_INTERRUPT);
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

std::string_view textOf(sqlite3_value *value)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
    return text ? std::string_view(text, size_t(sqlite3_value_bytes(value))) : std::string_view();
}

std::string_view blobOf(sqlite3_value *value)
{
    const auto *blob = static_cast<const char *>(sqlite3_value_blob(value));
    return blob ? std::string_view(blob, size_t(sqlite3_value_bytes(value))) : std::string_view();
}

// Frees a copied argument.
struct ArgumentCopy {
    sqlite3_value *value = nullptr;
    ~ArgumentCopy() { sqlite3_value_free(value); }
};

// The 1-based place of the needle, 0 when it does not occur, NULL when
// either is NULL. In bytes when both are blobs; otherwise in characters as
// the library steps through a text: its first byte is always a character,
// then every byte that is no continuation byte (0x80-0xbf) starts one, and a
// match counts only where a character starts.
void instr(sqlite3_context *context, int, sqlite3_value **arguments)
{
    const int haystackType = sqlite3_value_type(arguments[0]);
    const int needleType = sqlite3_value_type(arguments[1]);
    if (haystackType == SQLITE_NULL || needleType == SQLITE_NULL)
        return;
    if (sqlite3_value_bytes(arguments[1]) == 0) {
        sqlite3_result_int(context, 1);
        return;
    }
    const bool isText = !(haystackType == SQLITE_BLOB && needleType == SQLITE_BLOB);
    // A blob beside a text is read as a text from a copy, as the library
    // does: the argument itself keeps its type.
    const bool mixed = isText && (haystackType == SQLITE_BLOB || needleType == SQLITE_BLOB);
    ArgumentCopy haystackCopy{mixed ? sqlite3_value_dup(arguments[0]) : nullptr};
    ArgumentCopy needleCopy{mixed ? sqlite3_value_dup(arguments[1]) : nullptr};
    if (mixed && (!haystackCopy.value || !needleCopy.value)) {
        sqlite3_result_error_nomem(context);
        return;
    }
    sqlite3_value *haystackValue = mixed ? haystackCopy.value : arguments[0];
    sqlite3_value *needleValue = mixed ? needleCopy.value : arguments[1];
    const std::string_view haystack = isText ? textOf(haystackValue) : blobOf(haystackValue);
    const std::string_view needle = isText ? textOf(needleValue) : blobOf(needleValue);
    if (needle.empty()) {
        sqlite3_result_int(context, 1);
        return;
    }
    if (passedBeforeWork(haystack.size() + needle.size())) {
        stopAtDeadline(context);
        return;
    }
    // A match past the first byte starts with a byte that starts a
    // character, so in a text the first match of a needle that starts so is
    // the answer: one search. One that starts with a continuation byte can
    // only match at the first byte.
    size_t at = std::string_view::npos;
    if (!isText || !isContinuation(static_cast<unsigned char>(needle[0])))
        at = findAt(haystack, needle, 0);
    else if (haystack.substr(0, needle.size()) == needle)
        at = 0;
    if (at == std::string_view::npos) {
        sqlite3_result_int(context, 0);
        return;
    }
    if (!isText || at == 0) {
        sqlite3_result_int64(context, sqlite3_int64(at) + 1);
        return;
    }
    sqlite3_int64 place = 2;
    WorkClock clock;
    for (size_t from = 1; from < at; from += kWorkBetweenChecks) {
        if (clock.passed(kWorkBetweenChecks)) {
            stopAtDeadline(context);
            return;
        }
        const size_t end = std::min(at, from + kWorkBetweenChecks);
        for (size_t i = from; i < end; ++i)
            place += isContinuation(static_cast<unsigned char>(haystack[i])) ? 0 : 1;
    }
    sqlite3_result_int64(context, place);
}

// Every occurrence of Y in X replaced by Z, as texts; X as it was when Y is
// empty (or starts with a NUL), NULL when any is NULL.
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
    if (passedBeforeWork(text.size() + needle.size() + replacement.size())) {
        stopAtDeadline(context);
        return;
    }
    const size_t limit = size_t(sqlite3_limit(sqlite3_context_db_handle(context), SQLITE_LIMIT_LENGTH, -1));
    std::string out;
    size_t from = 0;
    WorkClock clock;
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
        if (clock.passed(end - from + needle.size() + replacement.size())) {
            stopAtDeadline(context);
            return;
        }
        from = at + needle.size();
    }
    sqlite3_result_text64(context, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The characters of a trim's set as the library splits it: the set ends at
// its first NUL; a byte from 0xc0 up takes the continuation bytes after it,
// however many. Where several match, the first in the set is taken.
class TrimSet {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    explicit TrimSet(std::string_view set) : m_set(set.substr(0, std::min(set.size(), set.find('\0'))))
    {
        m_single.fill(kNone);
        std::vector<std::pair<uint64_t, uint32_t>> longer; // key, where in the set
        size_t i = 0;
        while (i < m_set.size()) {
            size_t end = i + 1;
            if (byte(i) >= 0xc0)
                while (end < m_set.size() && isContinuation(byte(end)))
                    ++end;
            const size_t length = end - i;
            const auto place = uint32_t(i); // the set's order
            if (length == 1) {
                m_single[byte(i)] = std::min(m_single[byte(i)], place);
            } else {
                if (m_lengths.size() <= length)
                    m_lengths.resize(length + 1);
                m_lengths[length] = true;
                longer.emplace_back(key(hashOf(m_set.substr(i, length)), length), place);
            }
            m_empty = false;
            i = end;
        }
        // Open addressing, at most half full; the first place of each key.
        size_t size = 16;
        while (size < 2 * longer.size())
            size *= 2;
        m_slots.assign(size, Slot{0, kNone});
        m_mask = size - 1;
        for (const auto &[k, place] : longer) {
            Slot &slot = m_slots[find(k)];
            if (slot.place == kNone) {
                slot = Slot{k, place};
            } else if (!sameCharacter(slot.place, place)) {
                // Two characters with one key: looked up by their bytes.
                m_collided = true;
            }
        }
        if (m_collided) {
            for (const auto &[k, place] : longer) {
                const std::string_view character = m_set.substr(place, lengthAt(place));
                m_byText.try_emplace(character, place);
            }
        }
    }

    bool empty() const { return m_empty; }

    // The length of the set's character that starts the text (atEnd: ends
    // it); 0 when none does.
    size_t match(std::string_view text, bool atEnd)
    {
        uint32_t best = kNone;
        size_t length = 0;
        const auto take = [&](uint32_t place, size_t bytes) {
            if (place < best) {
                best = place;
                length = bytes;
            }
        };
        const unsigned char edge = static_cast<unsigned char>(atEnd ? text.back() : text.front());
        take(m_single[edge], 1);
        if (!m_lengths.empty()) {
            if (!atEnd) {
                if (edge >= 0xc0) {
                    uint64_t hash = step(kSeed, edge);
                    for (size_t n = 2; n <= text.size() && n < m_lengths.size(); ++n) {
                        const auto next = static_cast<unsigned char>(text[n - 1]);
                        if (!isContinuation(next))
                            break;
                        hash = step(hash, next);
                        if (m_lengths[n])
                            take(lookup(hash, text.substr(0, n)), n);
                    }
                }
            } else {
                // Where the run of continuation bytes that ends the text
                // starts, less one: found once for the run, as the end
                // moves back through it a byte at a time.
                const auto end = std::ptrdiff_t(text.size());
                if (!m_leadKnown || m_lead >= end - 1) {
                    m_lead = end - 1;
                    while (m_lead >= 0 && isContinuation(static_cast<unsigned char>(text[size_t(m_lead)])))
                        --m_lead;
                    m_leadKnown = true;
                    m_prefix.clear();
                }
                const auto lead = size_t(m_lead);
                const size_t n = text.size() - lead;
                if (m_lead >= 0 && n >= 2 && n < m_lengths.size() && m_lengths[n] &&
                    static_cast<unsigned char>(text[lead]) >= 0xc0) {
                    if (m_prefix.empty()) {
                        // The hashes of the lead with its first continuation
                        // bytes, kept while the end moves back through them.
                        uint64_t hash = kSeed;
                        for (size_t j = 0; j < n; ++j) {
                            hash = step(hash, static_cast<unsigned char>(text[lead + j]));
                            m_prefix.push_back(hash);
                        }
                    }
                    take(lookup(m_prefix[n - 1], text.substr(lead, n)), n);
                }
            }
        }
        return length;
    }

private:
    struct Slot {
        uint64_t key;
        uint32_t place;
    };
    static constexpr uint64_t kSeed = 0xcbf29ce484222325ull;

    unsigned char byte(size_t i) const { return static_cast<unsigned char>(m_set[i]); }
    static uint64_t step(uint64_t hash, unsigned char next) { return (hash ^ (next + 1u)) * 0x100000001b3ull; }
    static uint64_t key(uint64_t hash, size_t length) { return hash ^ (uint64_t(length) * 0x9e3779b97f4a7c15ull); }
    static uint64_t hashOf(std::string_view bytes)
    {
        uint64_t hash = kSeed;
        for (const char c : bytes)
            hash = step(hash, static_cast<unsigned char>(c));
        return hash;
    }
    size_t lengthAt(uint32_t place) const
    {
        size_t end = place + 1;
        while (end < m_set.size() && isContinuation(byte(end)))
            ++end;
        return end - place;
    }
    bool sameCharacter(uint32_t a, uint32_t b) const
    {
        const size_t length = lengthAt(a);
        return length == lengthAt(b) && m_set.substr(a, length) == m_set.substr(b, length);
    }
    size_t find(uint64_t k) const
    {
        size_t at = size_t((k * 0x9e3779b97f4a7c15ull) >> 20) & m_mask;
        while (m_slots[at].place != kNone && m_slots[at].key != k)
            at = (at + 1) & m_mask;
        return at;
    }
    // The place of the set's character with these bytes; kNone when none.
    uint32_t lookup(uint64_t hash, std::string_view bytes) const
    {
        if (m_collided) {
            const auto it = m_byText.find(bytes);
            return it == m_byText.end() ? kNone : it->second;
        }
        const Slot &slot = m_slots[find(key(hash, bytes.size()))];
        if (slot.place == kNone || m_set.substr(slot.place, bytes.size()) != bytes)
            return kNone;
        return slot.place;
    }

    std::string_view m_set;
    std::array<uint32_t, 256> m_single{};
    std::vector<bool> m_lengths; // of the characters longer than a byte
    bool m_empty = true;
    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    bool m_collided = false;
    std::unordered_map<std::string_view, uint32_t> m_byText;
    // At the end: the lead before the last run, and its hashes.
    bool m_leadKnown = false;
    std::ptrdiff_t m_lead = -1;
    std::vector<uint64_t> m_prefix;
};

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
    const std::string_view setBytes(reinterpret_cast<const char *>(set), size_t(sqlite3_value_bytes(arguments[1])));
    if (passedBeforeWork(text.size() + setBytes.size())) {
        stopAtDeadline(context);
        return;
    }
    TrimSet characters(setBytes);
    const auto sides = reinterpret_cast<intptr_t>(sqlite3_user_data(context));
    if (!characters.empty()) {
        WorkClock clock;
        for (const bool atEnd : {false, true}) {
            if (!(sides & (atEnd ? 2 : 1)))
                continue;
            while (!text.empty()) {
                const size_t length = characters.match(text, atEnd);
                if (length == 0)
                    break;
                if (atEnd)
                    text.remove_suffix(length);
                else
                    text.remove_prefix(length);
                if (clock.passed(length + 16)) {
                    stopAtDeadline(context);
                    return;
                }
            }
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
