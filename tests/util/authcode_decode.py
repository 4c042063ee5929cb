#!/usr/bin/python3
"""An authcode decoder written from the algorithm as servers run it, to check
the client's encoder against.

    authcode_decode.py KEY TEXT [NOW]   prints the hex of the decoded bytes,
                                        or exits 1 when the text does not decode
    authcode_decode.py --encode KEY SALT EXPIRY_AT PLAIN_HEX
                                        prints the encoding with a given salt
"""
import base64
import hashlib
import sys
import time


def md5(data):
    return hashlib.md5(data).hexdigest().encode()


def keys(key, salt):
    key = md5(key)
    key_a = md5(key[:16])
    key_b = md5(key[16:32])
    return key_a + md5(key_a + salt), key_b


def rc4(key, data):
    box = list(range(256))
    j = 0
    for i in range(256):
        j = (j + box[i] + key[i % len(key)]) % 256
        box[i], box[j] = box[j], box[i]
    out = bytearray()
    a = j = 0
    for byte in data:
        a = (a + 1) % 256
        j = (j + box[a]) % 256
        box[a], box[j] = box[j], box[a]
        out.append(byte ^ box[(box[a] + box[j]) % 256])
    return bytes(out)


def decode(key, text, now):
    crypt_key, key_b = keys(key, text[:4])
    body = text[4:]
    body += b"=" * (-len(body) % 4)
    block = rc4(crypt_key, base64.b64decode(body, validate=True))
    expiry = int(block[:10])
    plain = block[26:]
    if (expiry == 0 or expiry - now > 0) and block[10:26] == md5(plain + key_b)[:16]:
        return plain
    return None


def encode(key, salt, expiry_at, plain):
    crypt_key, key_b = keys(key, salt)
    block = b"%010d" % expiry_at + md5(plain + key_b)[:16] + plain
    return salt + base64.b64encode(rc4(crypt_key, block)).replace(b"=", b"")


def main(argv):
    if argv[1] == "--encode":
        print(encode(argv[2].encode(), argv[3].encode(), int(argv[4]), bytes.fromhex(argv[5])).decode())
        return 0
    now = int(argv[3]) if len(argv) > 3 else int(time.time())
    plain = decode(argv[1].encode(), argv[2].encode(), now)
    if plain is None:
        return 1
    print(plain.hex())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
