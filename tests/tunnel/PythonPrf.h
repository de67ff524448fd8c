#pragma once

// TLS 1.0's PRF, master secret, key block and Finished written out in Python
// (hmac and hashlib, with SM3), as answers computed apart from our code. Cases
// and answers are JSON: see the kinds below.

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

namespace TunnelTest {

// TLS 1.0's PRF written out from its definition.
inline const char *kPythonPrf = R"(
import hashlib, hmac, json, sys
def p_hash(name, secret, seed, n):
    out, a = b'', seed
    while len(out) < n:
        a = hmac.new(secret, a, name).digest()
        out += hmac.new(secret, a + seed, name).digest()
    return out[:n]
def prf2(secret, label, seed, n):
    half = (len(secret) + 1) // 2
    s1, s2 = secret[:half], secret[len(secret) - half:]
    x = p_hash('md5', s1, label + seed, n)
    y = p_hash('sha1', s2, label + seed, n)
    return bytes(i ^ j for i, j in zip(x, y))
def prf3(secret, label, seed, n):
    third = len(secret) // 3
    part = third + len(secret) % 2
    s = [secret[i * third:i * third + part] for i in range(3)]
    x = p_hash('md5', s[0], label + seed, n)
    y = p_hash('sha1', s[1], label + seed, n)
    z = p_hash('sm3', s[2], label + seed, n)
    return bytes(i ^ j ^ k for i, j, k in zip(x, y, z))
answers = []
for case in json.load(sys.stdin):
    h = bytes.fromhex
    three = case.get('three', False)
    prf = prf3 if three else prf2
    if case['kind'] == 'prf':
        out = prf(h(case['secret']), case['label'].encode(), h(case['seed']), case['length'])
    elif case['kind'] == 'master':
        out = prf(h(case['secret']), b'master secret', h(case['client']) + h(case['server']), 48)
    elif case['kind'] == 'keys':
        out = prf(h(case['secret']), b'key expansion', h(case['server']) + h(case['client']), case['length'])
    else:
        m = h(case['messages'])
        hashes = hashlib.md5(m).digest() + hashlib.sha1(m).digest()
        if three:
            hashes += hashlib.new('sm3', m).digest()
        out = prf(h(case['secret']), case['label'].encode(), hashes, 12)
    answers.append(out.hex())
print(json.dumps(answers))
)";

// Runs the cases through Python; one hex answer per case.
inline QJsonArray runPython(const QJsonArray &cases)
{
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(kPythonPrf)});
    python.write(QJsonDocument(cases).toJson(QJsonDocument::Compact));
    python.closeWriteChannel();
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

} // namespace TunnelTest
