#!/usr/bin/env python3
"""An independent AES-GCM and ECDH for the tests, from Python's cryptography package.

  gcm_tool.py encrypt KEYHEX IVHEX AADHEX PLAINHEX   -> ciphertext and tag, hex
  gcm_tool.py decrypt KEYHEX IVHEX AADHEX CIPHERHEX  -> plaintext, hex ("FAIL" on a bad tag)
  gcm_tool.py ecdh PEERPOINTHEX                      -> own compressed point hex, shared X hex
"""
import sys

from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def main(argv):
    op = argv[1]
    if op == "ecdh":
        peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), bytes.fromhex(argv[2]))
        own = ec.generate_private_key(ec.SECP256R1())
        point = own.public_key().public_bytes(serialization.Encoding.X962,
                                              serialization.PublicFormat.CompressedPoint)
        print(point.hex(), own.exchange(ec.ECDH(), peer).hex())
        return 0
    key, iv, aad, data = (bytes.fromhex(a) for a in argv[2:6])
    gcm = AESGCM(key)
    if op == "encrypt":
        print(gcm.encrypt(iv, data, aad).hex())
    else:
        try:
            print(gcm.decrypt(iv, data, aad).hex())
        except InvalidTag:
            print("FAIL")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
