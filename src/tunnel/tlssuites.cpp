// The suites the client knows, their order and the cipher strings that
// select them.

#include "smcrypto.h"
#include "tlsstate.h"

#include <algorithm>

using namespace tls;

namespace {

// In the order the library's rules leave them before the sort by strength:
// ephemeral ECDH first, RSA key exchange last.
const SuiteInfo kSuites[] = {
    {TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA, "ECDHE-ECDSA-AES128-SHA", KeyExchange::EcdheEcdsa, EVP_aes_128_cbc, "SHA1",
     20, 16, 16, 128, false},
    {TLS_ECDHE_SM1_SM3, "ECDHE-SM1-SM3", KeyExchange::EcdheSm2, nullptr, "SM3", 32, 16, 16, 256, true},
    {TLS_ECDHE_SM1_SHA1, "ECDHE-SM1-SHA1", KeyExchange::EcdheSm2, nullptr, "SHA1", 20, 16, 16, 128, true},
    {TLS_ECC_SM1_SM3, "ECC-SM1-SM3", KeyExchange::EccSm2, nullptr, "SM3", 32, 16, 16, 1024, true},
    {TLS_ECC_SM1_SHA1, "ECC-SM1-SHA1", KeyExchange::EccSm2, nullptr, "SHA1", 20, 16, 16, 128, true},
    {TLS_RSA_WITH_AES_128_CBC_SHA, "AES128-SHA", KeyExchange::Rsa, EVP_aes_128_cbc, "SHA1", 20, 16, 16, 128, false},
    {TLS_RSA_SM1_SM3, "RSA-SM1-SM3", KeyExchange::Rsa, nullptr, "SM3", 32, 16, 16, 1024, true},
    {TLS_RSA_SM1_SHA1, "RSA-SM1-SHA1", KeyExchange::Rsa, nullptr, "SHA1", 20, 16, 16, 512, true},
};

// A word selects a suite when it is the suite's own name or one of the words ALL, DEFAULT and
// HIGH, which select every suite. The other known words each test one property of SuiteInfo, and
// an unknown word selects none.
bool suiteMatches(const SuiteInfo &suite, const std::string &word)
{
    if (word == suite.name || word == "ALL" || word == "DEFAULT" || word == "HIGH")
        return true;
    if (word == "SM2")
        return suite.sm2Auth();
    if (word == "SM1-CBC")
        return suite.sm1();
    if (word == "SM3")
        return suite.sm3Mac();
    if (word == "SHA1" || word == "SHA")
        return !suite.sm3Mac();
    // The three RSA words select by key exchange alone, so they pick AES128-SHA, RSA-SM1-SM3 and
    // RSA-SM1-SHA1 alike.
    if (word == "kRSA" || word == "aRSA" || word == "RSA")
        return suite.keyExchange == KeyExchange::Rsa;
    if (word == "ECDHE" || word == "kEECDH" || word == "EECDH")
        return suite.ephemeral();
    if (word == "aECDSA" || word == "ECDSA")
        return suite.keyExchange == KeyExchange::EcdheEcdsa;
    if (word == "AES" || word == "AES128")
        return !suite.sm1();
    return false;
}

} // namespace

// Linear search of the eight-entry table. The pointer refers to the static table and stays valid;
// an unknown id gives nullptr.
const SuiteInfo *tls::suiteById(std::uint16_t id)
{
    for (const SuiteInfo &suite : kSuites)
        if (suite.id == id)
            return &suite;
    return nullptr;
}

// Turns a cipher string into suite ids in preference order. Words, each with an optional '!', '-'
// or '+' prefix, are applied left to right against the strength-sorted table.
std::vector<std::uint16_t> tls_cipher_list(const std::string &cipherString)
{
    // The default order: the table's order sorted (stably) by strength.
    std::vector<const SuiteInfo *> ordered;
    for (const SuiteInfo &suite : kSuites)
        ordered.push_back(&suite);
    // Ties keep table order. Sorted: ECC-SM1-SM3 and RSA-SM1-SM3 (1024), RSA-SM1-SHA1 (512),
    // ECDHE-SM1-SM3 (256), then ECDHE-ECDSA-AES128-SHA, ECDHE-SM1-SHA1, ECC-SM1-SHA1 and
    // AES128-SHA (128).
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const SuiteInfo *a, const SuiteInfo *b) { return a->strength > b->strength; });

    std::vector<std::uint16_t> list;
    // Ids removed with '!' stay out for good: later plain words cannot add them back, unlike ids
    // removed with '-'.
    std::vector<std::uint16_t> banned;
    auto contains = [](const std::vector<std::uint16_t> &ids, std::uint16_t id) {
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    };
    std::string text = cipherString;
    // Commas, spaces and tabs become colons so every separator splits alike; a string of only
    // separators, or an empty one, becomes DEFAULT.
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == ',' || c == ' ' || c == '\t'; }, ':');
    if (text.find_first_not_of(':') == std::string::npos)
        text = "DEFAULT";
    std::size_t at = 0;
    // Using <= reads the last word after the final separator; empty words from doubled separators
    // are skipped.
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(':', at), text.size());
        std::string word = text.substr(at, end - at);
        at = end + 1;
        char op = 0;
        if (!word.empty() && (word[0] == '!' || word[0] == '-' || word[0] == '+')) {
            op = word[0];
            word.erase(0, 1);
        }
        if (word.empty())
            continue;
        std::vector<std::uint16_t> selected;
        for (const SuiteInfo *suite : ordered)
            if (suiteMatches(*suite, word))
                selected.push_back(suite->id);
        // '!' and '-' remove, and '+' moves an id already listed to the end without adding absent
        // ones. A plain word appends ids neither listed nor banned. Example: "!RSA:ALL" gives the
        // five suites without RSA key exchange.
        for (std::uint16_t id : selected) {
            if (op == '!' && !contains(banned, id))
                banned.push_back(id);
            if (op == '!' || op == '-' || op == '+') {
                const bool had = contains(list, id);
                list.erase(std::remove(list.begin(), list.end(), id), list.end());
                if (op == '+' && had)
                    list.push_back(id);
            } else if (!contains(list, id) && !contains(banned, id)) {
                list.push_back(id);
            }
        }
    }
    // SM1 suites are removed whatever the string asked for. Every listed id comes from the table,
    // so suiteById cannot return null here.
    if (!sm1_allowed())
        list.erase(std::remove_if(list.begin(), list.end(), [](std::uint16_t id) { return suiteById(id)->sm1(); }),
                   list.end());
    return list;
}

// An unknown id gives an empty name.
std::string tls_suite_name(std::uint16_t suite)
{
    const SuiteInfo *info = suiteById(suite);
    return info ? info->name : "";
}
