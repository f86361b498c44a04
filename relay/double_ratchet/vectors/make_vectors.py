#!/usr/bin/python3
"""Writes session_vectors.json: a pre-key bundle, a session start and three
messages between two identities, every key fixed, for the C++ tests to
reproduce byte for byte.

Written from the protocol's constants and byte formats alone, on Debian's
python3-cryptography (run it with /usr/bin/python3 so that the Debian
package is the one imported):

    /usr/bin/python3 relay/double_ratchet/vectors/make_vectors.py

The flow: Bob publishes a bundle with a one-time pre-key; Alice starts a
session from it and sends two pre-key messages; Bob opens both and replies
with a ratchet message; Alice opens the reply and sends a ratchet message on
her new chain, which Bob opens. The records both sides hold at the end are
written too.
"""

import hashlib
import hmac
import json
import os
import struct

from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

X3DH_INFO = b"peer-sessions/1 X3DH"
RATCHET_INFO = b"peer-sessions/1 Ratchet"
MESSAGE_KEYS_INFO = b"peer-sessions/1 MessageKeys"
SIGNED_PRE_KEY_INFO = b"peer-sessions/1 signed pre-key"

RAW = serialization.Encoding.Raw
RAW_PUBLIC = serialization.PublicFormat.Raw


def fixed(label):
    """32 fixed bytes named by a label."""
    return hashlib.sha256(b"peer-session vectors: " + label.encode()).digest()


def u8(v):
    return struct.pack(">B", v)


def u32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


def encoded_key(public):
    return b"\x05" + public


# ---- Ed25519 to X25519, the birational map with RFC 8032's constants ----

P = 2**255 - 19
D = (-121665 * pow(121666, P - 2, P)) % P


def ed_public_to_x25519(ed):
    b = bytearray(ed)
    b[31] &= 0x7F
    y = int.from_bytes(b, "little")
    assert y < P
    y2 = y * y % P
    x2 = (y2 - 1) * pow(D * y2 + 1, P - 2, P) % P
    assert x2 == 0 or pow(x2, (P - 1) // 2, P) == 1
    assert (1 - y) % P != 0
    u = (1 + y) * pow((1 - y) % P, P - 2, P) % P
    return u.to_bytes(32, "little")


# ---- keys ----

class DhPair:
    def __init__(self, private):
        self.private = private
        self.key = X25519PrivateKey.from_private_bytes(private)
        self.public = self.key.public_key().public_bytes(RAW, RAW_PUBLIC)

    def agree(self, public):
        shared = self.key.exchange(X25519PublicKey.from_public_bytes(public))
        assert shared != bytes(32)
        return shared


class Identity:
    def __init__(self, seed):
        self.seed = seed
        self.signing = Ed25519PrivateKey.from_private_bytes(seed)
        self.ed = self.signing.public_key().public_bytes(RAW, RAW_PUBLIC)
        self.dh = DhPair(hashlib.sha512(seed).digest()[:32])
        # The identity's Diffie-Hellman key is its signing key's twin.
        assert ed_public_to_x25519(self.ed) == self.dh.public

    def sign(self, message):
        return self.signing.sign(message)


# ---- key derivations and one message's encryption ----

def hkdf(ikm, info, length, salt):
    return HKDF(algorithm=hashes.SHA256(), length=length, salt=salt, info=info).derive(ikm)


def kdf_x3dh(dh_outputs):
    return hkdf(b"\xff" * 32 + dh_outputs, X3DH_INFO, 32, bytes(32))


def kdf_rk(root_key, dh_output):
    out = hkdf(dh_output, RATCHET_INFO, 64, root_key)
    return out[:32], out[32:]


def kdf_ck(chain_key):
    return (hmac.new(chain_key, b"\x02", hashlib.sha256).digest(),
            hmac.new(chain_key, b"\x01", hashlib.sha256).digest())


def message_keys(message_key):
    out = hkdf(message_key, MESSAGE_KEYS_INFO, 80, bytes(32))
    return out[:32], out[32:64], out[64:80]


def seal(message_key, plaintext, auth_data):
    enc, mac, iv = message_keys(message_key)
    padder = padding.PKCS7(128).padder()
    padded = padder.update(plaintext) + padder.finalize()
    encryptor = Cipher(algorithms.AES(enc), modes.CBC(iv)).encryptor()
    c = encryptor.update(padded) + encryptor.finalize()
    return c + hmac.new(mac, auth_data + c, hashlib.sha256).digest()


def open_body(message_key, body, auth_data):
    enc, mac, iv = message_keys(message_key)
    c, tag = body[:-32], body[-32:]
    assert hmac.compare_digest(hmac.new(mac, auth_data + c, hashlib.sha256).digest(), tag)
    decryptor = Cipher(algorithms.AES(enc), modes.CBC(iv)).decryptor()
    padded = decryptor.update(c) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(padded) + unpadder.finalize()


# ---- the ratchet ----

class Ratchet:
    def __init__(self, dh_self, dh_remote, root_key, sending, receiving):
        self.dh_self = dh_self
        self.dh_remote = dh_remote
        self.root_key = root_key
        self.sending = sending
        self.receiving = receiving
        self.send_count = 0
        self.receive_count = 0
        self.previous_send_count = 0
        self.previous = []

    def header(self):
        return (u8(1) + u8(1) + encoded_key(self.dh_self.public) + u32(self.previous_send_count)
                + u32(self.send_count))

    def encrypt(self, plaintext, ad):
        self.sending, message_key = kdf_ck(self.sending)
        header = self.header()
        self.send_count += 1
        return header + seal(message_key, plaintext, ad + header)

    def decrypt(self, message, ad, next_pair):
        assert message[0] == 1 and message[1] == 1 and message[2] == 5
        header, body = message[:43], message[43:]
        ratchet_key = header[3:35]
        previous_chain, number = struct.unpack(">II", header[35:43])
        if ratchet_key != self.dh_remote:
            # In order only: nothing may be skipped on the old chain.
            assert previous_chain <= self.receive_count
            if self.dh_remote is not None:
                self.previous = (self.previous + [self.dh_remote])[-5:]
            self.previous_send_count = self.send_count
            self.send_count = 0
            self.receive_count = 0
            self.dh_remote = ratchet_key
            self.root_key, self.receiving = kdf_rk(self.root_key, self.dh_self.agree(ratchet_key))
            self.dh_self = next_pair
            self.root_key, self.sending = kdf_rk(self.root_key, self.dh_self.agree(ratchet_key))
        assert number == self.receive_count
        self.receiving, message_key = kdf_ck(self.receiving)
        self.receive_count += 1
        return open_body(message_key, body, ad + header)

    def record(self):
        def optional(value):
            return u8(0) if value is None else u8(1) + value
        return (self.dh_self.private + self.dh_self.public + optional(self.dh_remote) + self.root_key
                + optional(self.sending) + optional(self.receiving) + u32(self.send_count)
                + u32(self.receive_count) + u32(self.previous_send_count) + u32(0)
                + u8(len(self.previous)) + b"".join(self.previous))


def session_record(remote_ed, ad, base_key, pending, ratchet):
    state = remote_ed + u32(len(ad)) + ad + base_key
    if pending is None:
        state += u8(0)
    else:
        signed_id, one_time_id = pending
        state += u8(1) + u32(signed_id) + (u8(0) if one_time_id is None else u8(1) + u32(one_time_id))
    return u8(1) + u32(1) + state + ratchet.record()


def main():
    alice = Identity(fixed("alice identity seed"))
    bob = Identity(fixed("bob identity seed"))
    signed_pre_key_id, one_time_pre_key_id = 7, 42
    signed_pre_key = DhPair(fixed("bob signed pre-key"))
    one_time_pre_key = DhPair(fixed("bob one-time pre-key"))
    alice_base = DhPair(fixed("alice base key"))
    alice_ratchet = [DhPair(fixed("alice ratchet key 1")), DhPair(fixed("alice ratchet key 2"))]
    bob_ratchet = [DhPair(fixed("bob ratchet key 1")), DhPair(fixed("bob ratchet key 2"))]
    created_at = 1717171717

    signed_text = SIGNED_PRE_KEY_INFO + u32(signed_pre_key_id) + encoded_key(signed_pre_key.public)
    assert len(signed_text) == 67
    signature = bob.sign(signed_text)
    bundle = (u8(2) + bob.ed + u32(signed_pre_key_id) + encoded_key(signed_pre_key.public) + signature
              + u8(1) + u32(one_time_pre_key_id) + encoded_key(one_time_pre_key.public))
    assert len(bundle) == 172

    # Alice starts the session from the bundle.
    sk = kdf_x3dh(alice.dh.agree(signed_pre_key.public) + alice_base.agree(bob.dh.public)
                  + alice_base.agree(signed_pre_key.public) + alice_base.agree(one_time_pre_key.public))
    ad = alice.ed + bob.ed
    root, sending = kdf_rk(sk, alice_ratchet[0].agree(signed_pre_key.public))
    alice_state = Ratchet(alice_ratchet[0], signed_pre_key.public, root, sending, None)
    pending = (signed_pre_key_id, one_time_pre_key_id)

    def pre_key_message(ratchet_message):
        return (u8(1) + u8(2) + alice.ed + encoded_key(alice_base.public) + u32(signed_pre_key_id)
                + u8(1) + u32(one_time_pre_key_id) + ratchet_message)

    plaintexts = [b"session start: hello, Bob", b"a second message before any reply",
                  b"Bob's reply " + bytes(range(40)), b"Alice on her new chain"]
    start = pre_key_message(alice_state.encrypt(plaintexts[0], ad))
    second = pre_key_message(alice_state.encrypt(plaintexts[1], ad))

    # Bob answers as the responder.
    bob_sk = kdf_x3dh(signed_pre_key.agree(alice.dh.public) + bob.dh.agree(alice_base.public)
                      + signed_pre_key.agree(alice_base.public) + one_time_pre_key.agree(alice_base.public))
    assert bob_sk == sk
    bob_state = Ratchet(signed_pre_key, None, sk, None, None)
    assert bob_state.decrypt(start[76:], ad, bob_ratchet[0]) == plaintexts[0]
    assert bob_state.decrypt(second[76:], ad, None) == plaintexts[1]
    reply = bob_state.encrypt(plaintexts[2], ad)

    assert alice_state.decrypt(reply, ad, alice_ratchet[1]) == plaintexts[2]
    pending = None
    third = alice_state.encrypt(plaintexts[3], ad)
    assert bob_state.decrypt(third, ad, bob_ratchet[1]) == plaintexts[3]

    h = lambda b: b.hex()
    out = {
        "about": "written by make_vectors.py beside this file; do not edit",
        "alice": {
            "identitySeed": h(alice.seed),
            "identityKey": h(alice.ed),
            "identityDh": h(alice.dh.public),
            "baseKeyPrivate": h(alice_base.private),
            "ratchetKeyPrivates": [h(p.private) for p in alice_ratchet],
        },
        "bob": {
            "identitySeed": h(bob.seed),
            "identityKey": h(bob.ed),
            "identityDh": h(bob.dh.public),
            "signedPreKeyId": signed_pre_key_id,
            "signedPreKeyPrivate": h(signed_pre_key.private),
            "signedPreKeyCreatedAt": created_at,
            "oneTimePreKeyId": one_time_pre_key_id,
            "oneTimePreKeyPrivate": h(one_time_pre_key.private),
            "ratchetKeyPrivates": [h(p.private) for p in bob_ratchet],
        },
        "signedPreKeyText": h(signed_text),
        "bundle": h(bundle),
        "sk": h(sk),
        "associatedData": h(ad),
        "messages": [
            {"from": "alice", "kind": "preKey", "plaintext": h(plaintexts[0]), "wire": h(start)},
            {"from": "alice", "kind": "preKey", "plaintext": h(plaintexts[1]), "wire": h(second)},
            {"from": "bob", "kind": "ratchet", "plaintext": h(plaintexts[2]), "wire": h(reply)},
            {"from": "alice", "kind": "ratchet", "plaintext": h(plaintexts[3]), "wire": h(third)},
        ],
        "records": {
            "alice": h(session_record(bob.ed, ad, alice_base.public, pending, alice_state)),
            "bob": h(session_record(alice.ed, ad, alice_base.public, None, bob_state)),
        },
    }
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "session_vectors.json")
    with open(path, "w") as f:
        json.dump(out, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
