"""Signs a document through a PKCS#11 module with PyKCS11.

Usage: pykcs11_signer.py MODULE KEY_ID_HEX DOCUMENT SIGNATURE

Finds the private key of that CKA_ID on the first slot with a token, writes the CKM_SHA256_RSA_PKCS
signature of the document to SIGNATURE and says how long it is.
"""
import sys

import PyKCS11


def open_key(module, key_id):
    """The loaded library, a session on the first slot with a token and the private key of the
    CKA_ID (hex) there; ends the program when there is not exactly one."""
    library = PyKCS11.PyKCS11Lib()
    library.load(module)
    session = library.openSession(library.getSlotList(tokenPresent=True)[0])
    keys = session.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY),
                                (PyKCS11.CKA_ID, tuple(bytes.fromhex(key_id)))])
    if len(keys) != 1:
        sys.exit("found %d keys of id %s" % (len(keys), key_id))
    return library, session, keys[0]


def sign_file(session, key, document, signature_file):
    """Writes the CKM_SHA256_RSA_PKCS signature of the document's bytes; returns those bytes and the
    signature."""
    with open(document, "rb") as f:
        data = f.read()
    signature = bytes(session.sign(key, data, PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS)))
    with open(signature_file, "wb") as f:
        f.write(signature)
    return data, signature


if __name__ == "__main__":
    module, key_id, document, signature_file = sys.argv[1:5]
    library, session, key = open_key(module, key_id)
    _, signature = sign_file(session, key, document, signature_file)
    print("%d-byte signature written to %s" % (len(signature), signature_file))
    session.closeSession()
