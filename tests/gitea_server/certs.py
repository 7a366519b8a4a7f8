"""A throw-away certificate authority and a server certificate for loopback.

Made with the openssl command line at every start, so no key outlives the
server's state folder and nothing has to be checked in or renewed.
"""

import os
import secrets
import subprocess

# Our own configuration files keep the system's openssl.cnf (and OPENSSL_CONF)
# from adding or duplicating extensions.
_CA_CONF = """\
[req]
distinguished_name = dn
prompt = no
x509_extensions = ca_ext
[dn]
CN = vesk test CA
[ca_ext]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
"""

_SERVER_CONF = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = 127.0.0.1
[server_ext]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""

# Elliptic-curve keys: generating them costs nothing, unlike RSA, and every
# test class starts its own server.
_NEW_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def _openssl(*args, cwd):
    proc = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True,
                          text=True, env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})
    if proc.returncode != 0:
        raise RuntimeError(f"openssl {args[0]} failed: {proc.stderr.strip()}")


def make(folder):
    """Writes ca.pem, server.pem and server.key into folder; returns their paths."""
    os.makedirs(folder, exist_ok=True)
    for name, text in (("ca.cnf", _CA_CONF), ("server.cnf", _SERVER_CONF)):
        with open(os.path.join(folder, name), "w") as f:
            f.write(text)
    _openssl("req", "-x509", "-new", *_NEW_KEY, "-keyout", "ca.key", "-out", "ca.pem",
             "-days", "30", "-config", "ca.cnf", cwd=folder)
    _openssl("req", "-new", *_NEW_KEY, "-keyout", "server.key", "-out", "server.csr",
             "-config", "server.cnf", cwd=folder)
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-set_serial", "0x" + secrets.token_hex(8), "-days", "30",
             "-extfile", "server.cnf", "-extensions", "server_ext", "-out", "server.pem",
             cwd=folder)
    return tuple(os.path.join(folder, n) for n in ("ca.pem", "server.pem", "server.key"))
