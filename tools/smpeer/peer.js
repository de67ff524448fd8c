// An independent SM2/SM3 peer for the tunnel tests. Reads a JSON array of
// requests on standard input and writes a JSON array of answers. Bytes are
// hex texts; public keys are 04 || x || y. Ciphertexts use the raw layout
// without the leading 04, in the order that "mode" names (0: C1C2C3, 1: C1C3C2).
'use strict';
const { sm2, sm3 } = require('sm-crypto');

const bytes = (hex) => Array.from(Buffer.from(hex, 'hex'));

const operations = {
  sign: (r) => sm2.doSignature(bytes(r.msg), r.priv, { hash: true, der: true, publicKey: r.pub }),
  verify: (r) => sm2.doVerifySignature(bytes(r.msg), r.sig, r.pub, { hash: true, der: true }),
  encrypt: (r) => sm2.doEncrypt(bytes(r.msg), r.pub, r.mode),
  decrypt: (r) => Buffer.from(sm2.doDecrypt(r.ct, r.priv, r.mode, { output: 'array' })).toString('hex'),
  sm3: (r) => sm3(bytes(r.msg)),
};

let input = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => (input += chunk));
process.stdin.on('end', () => {
  const answers = JSON.parse(input).map((request) => {
    try {
      return { ok: true, value: operations[request.op](request) };
    } catch (error) {
      return { ok: false, value: String(error) };
    }
  });
  process.stdout.write(JSON.stringify(answers));
});
