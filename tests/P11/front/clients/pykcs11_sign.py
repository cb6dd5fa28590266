"""Signs a document through a PKCS#11 module with PyKCS11.

Usage: pykcs11_sign.py MODULE KEY_ID_HEX DOCUMENT SIGNATURE

Writes the CKM_SHA256_RSA_PKCS signature of the document made with the private key of that
CKA_ID, prints its length, then tries CKM_SHA1_RSA_PKCS and prints "sha1" with the return value
it was refused with.
"""
import sys

import PyKCS11

module, key_id, document, signature_file = sys.argv[1:5]
library = PyKCS11.PyKCS11Lib()
library.load(module)
session = library.openSession(library.getSlotList(tokenPresent=True)[0])
keys = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY),
                            (PyKCS11.CKA_ID, tuple(bytes.fromhex(key_id)))])
if len(keys) != 1:
    sys.exit("found %d keys" % len(keys))
with open(document, "rb") as f:
    data = f.read()
signature = bytes(session.sign(keys[0], data, PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS)))
with open(signature_file, "wb") as f:
    f.write(signature)
print(len(signature))
try:
    session.sign(keys[0], data, PyKCS11.Mechanism(PyKCS11.CKM_SHA1_RSA_PKCS))
    print("sha1 signed")
except PyKCS11.PyKCS11Error as error:
    print("sha1 %#x" % error.value)
session.closeSession()
