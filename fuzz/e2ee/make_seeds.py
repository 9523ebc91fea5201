#!/usr/bin/python3
"""Writes the seeds of the encryption fuzz targets into fuzz/corpus/ (Debian's
python3-cryptography and python3-mnemonic; run with /usr/bin/python3)."""
import base64
import json
import os
import struct

from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from mnemonic import Mnemonic

KEY = bytes(range(32))  # fuzz/e2ee/fuzz_key.h
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "corpus")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def blob(plain, nonce=bytes(range(100, 112))):
    return b"\x01" + nonce + AESGCM(KEY).encrypt(nonce, plain, None)


def stream(plain, prefix=b"prefix08"):
    pieces = [plain[i:i + (1 << 20)] for i in range(0, len(plain) - len(plain) % (1 << 20), 1 << 20)]
    pieces.append(plain[len(pieces) << 20:])
    out = b"\x01" + prefix
    for i, piece in enumerate(pieces):
        body = AESGCM(KEY).encrypt(prefix + struct.pack(">I", i), piece, b"\x01" if i == len(pieces) - 1 else b"\x00")
        out += struct.pack(">I", len(body)) + body
    return out


# sealed_stream_fuzz: the chunk selector, then the stream.
header = b"\x01prefix08"
write("sealed_stream_fuzz", "empty_plaintext", b"\x00" + stream(b""))
write("sealed_stream_fuzz", "short_text", b"\x04" + stream(b"holiday photos, page 1\n" * 4))
write("sealed_stream_fuzz", "binary_3000", b"\x0c" + stream(bytes(i % 251 for i in range(3000))))
write("sealed_stream_fuzz", "header_only", b"\x01" + header)
write("sealed_stream_fuzz", "length_too_large", b"\x02" + header + struct.pack(">I", 0x100011) + b"more")
write("sealed_stream_fuzz", "shorter_than_mac", b"\x03" + header + struct.pack(">I", 15) + b"x" * 15)
write("sealed_stream_fuzz", "version_2", b"\x05\x02" + stream(b"abc")[1:])

# wrapped_blob_fuzz: blobs, and sealed names as text.
write("wrapped_blob_fuzz", "wrapped_key", blob(bytes(range(200, 232))))
write("wrapped_blob_fuzz", "empty_value", blob(b""))
write("wrapped_blob_fuzz", "sealed_name", base64.urlsafe_b64encode(blob("Ferien 2024.jpg".encode())))
write("wrapped_blob_fuzz", "sealed_empty_name", base64.urlsafe_b64encode(blob(b"")))
write("wrapped_blob_fuzz", "version_2", b"\x02" + blob(b"k" * 32)[1:])
write("wrapped_blob_fuzz", "short", b"\x01" + b"\x00" * 27)

# wrapped_keys_fuzz: the key record as the NAS answers it.
record = {
    "kdf_salt": base64.b64encode(bytes(range(16))).decode(),
    "kdf_params": {"algorithm": "argon2id", "memory": 65536, "iterations": 3, "parallelism": 4},
    "wrapped_master_key": base64.b64encode(blob(bytes(32))).decode(),
    "verifier": base64.b64encode(bytes(range(32, 64))).decode(),
}
write("wrapped_keys_fuzz", "written", json.dumps(record))
write("wrapped_keys_fuzz", "with_created_at", json.dumps(dict(record, created_at="2024-05-01T12:00:00.123Z")))
write("wrapped_keys_fuzz", "created_at_number", json.dumps(dict(record, created_at=1714564800)))
write("wrapped_keys_fuzz", "no_algorithm",
      json.dumps(dict(record, kdf_params={"memory": 4294967296, "iterations": 0, "parallelism": 4})))
write("wrapped_keys_fuzz", "algorithm_null",
      json.dumps(dict(record, kdf_params={"algorithm": None, "memory": 32, "iterations": 64, "parallelism": 4})))

# recovery_phrase_fuzz: typed phrases.
words = Mnemonic("english").to_mnemonic(bytes(range(32)))
write("recovery_phrase_fuzz", "phrase_24", words)
write("recovery_phrase_fuzz", "phrase_spaced", "  " + "\t \n".join(words.split(" ")) + "\r\n")
write("recovery_phrase_fuzz", "phrase_12", Mnemonic("english").to_mnemonic(bytes(16)))
write("recovery_phrase_fuzz", "capitalised", words[0].upper() + words[1:])
write("recovery_phrase_fuzz", "wrong_checksum", " ".join(words.split(" ")[:23] + ["zoo"]))
