"""Opens a signature key file without the tool's code: derives the key, unseals
the PEM text, checks the SEC 1 layout and recomputes the identifier.
Usage: open_sigkey.py FILE PASSWORD. Prints "ok" or fails."""
import base64
import hashlib
import json
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC


def tlv(buf, pos):
    tag = buf[pos]
    n = buf[pos + 1]
    pos += 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(buf[pos:pos + k], "big")
        pos += k
    return tag, buf[pos:pos + n], pos + n


text = open(sys.argv[1], "rb").read()
assert not text.endswith(b"\n"), "line end after the object"
pairs = json.loads(text, object_pairs_hook=lambda p: p)
names = [k for k, _ in pairs]
assert names == sorted(names), names
doc = dict(pairs)
assert doc["keyType"] == "p521ec"
key = PBKDF2HMAC(hashes.SHA256(), 32, bytes.fromhex(doc["seaSalt"]), 4096).derive(
    sys.argv[2].encode())
sealed = bytes.fromhex(doc["enckey"])
pem = AESGCM(key).decrypt(sealed[:12], sealed[12:], None).decode()
lines = pem.split("\n")
assert lines[0] == "-----BEGIN PRIVATE KEY-----" and lines[-2] == "-----END PRIVATE KEY-----"
assert lines[-1] == ""
body = lines[1:-2]
assert all(len(l) == 64 for l in body[:-1]) and 0 < len(body[-1]) <= 64
der = base64.b64decode("".join(body))

tag, seq, end = tlv(der, 0)
assert tag == 0x30 and end == len(der)
tag, version, p = tlv(seq, 0)
assert tag == 0x02 and version == b"\x01"
tag, priv, p = tlv(seq, p)
assert tag == 0x04 and len(priv) == 66
tag, params, p = tlv(seq, p)
assert tag == 0xA0 and params == bytes.fromhex("06052b81040023")  # 1.3.132.0.35
tag, pub, p = tlv(seq, p)
assert tag == 0xA1 and p == len(seq)
tag, bits, _ = tlv(pub, 0)
assert tag == 0x03 and bits[0] == 0 and len(bits) == 134 and bits[1] == 4
point = bits[1:]

derived = ec.derive_private_key(int.from_bytes(priv, "big"), ec.SECP521R1()).public_key()
nums = derived.public_numbers()
assert point == b"\x04" + nums.x.to_bytes(66, "big") + nums.y.to_bytes(66, "big")
assert hashlib.sha256(point).hexdigest() == doc["ski"]
print("ok")
