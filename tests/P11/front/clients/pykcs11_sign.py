"""Signs a document through a PKCS#11 module with PyKCS11.

Usage: pykcs11_sign.py MODULE KEY_ID_HEX DOCUMENT SIGNATURE

Writes the CKM_SHA256_RSA_PKCS signature of the document made with the private key of that
CKA_ID, prints its length, then tries CKM_SHA1_RSA_PKCS and prints "sha1" with the return value
it was refused with.
"""
import os
import sys

import PyKCS11

# The signing the demo's serve mode shows a user.
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..")
sys.path.insert(0, os.path.join(root, "testing", "demo"))
from pykcs11_signer import open_key, sign_file  # noqa: E402

module, key_id, document, signature_file = sys.argv[1:5]
library, session, key = open_key(module, key_id)
data, signature = sign_file(session, key, document, signature_file)
print(len(signature))
try:
    session.sign(key, data, PyKCS11.Mechanism(PyKCS11.CKM_SHA1_RSA_PKCS))
    print("sha1 signed")
except PyKCS11.PyKCS11Error as error:
    print("sha1 %#x" % error.value)
session.closeSession()
