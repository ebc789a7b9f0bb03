"""scripts/sign.sh: with a throwaway CA and code-signing certificate made here, the executable, the
uninstaller and the installer verify against that CA; one changed byte, or another CA, fails."""
import hashlib
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("CART_WINDOWS_BUILD", ROOT / "build" / "windows"))
SIGN = ROOT / "scripts" / "sign.sh"
SETUP = "CartTorvanel-1.0.0-setup.exe"
SIGNER = "torvanel test signing"


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True, timeout=60)


def make_ca(folder: Path, name: str):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
            "-out", f"{name}.crt", "-days", "2", "-subj", f"/CN={name}",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)


def make_signing_certificate(folder: Path):
    """A code-signing certificate from the CA "test-ca", with a passphrase-protected key."""
    (folder / "pass.txt").write_text("correct horse\n")
    openssl("req", "-newkey", "rsa:2048", "-keyout", "sign.key", "-passout", "file:pass.txt",
            "-out", "sign.csr", "-subj", f"/CN={SIGNER}", cwd=folder)
    (folder / "ext.cnf").write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                    "extendedKeyUsage=codeSigning\n")
    openssl("x509", "-req", "-in", "sign.csr", "-CA", "test-ca.crt", "-CAkey", "test-ca.key",
            "-CAcreateserial", "-out", "sign.crt", "-days", "2", "-extfile", "ext.cnf", cwd=folder)


def make_code_signer(folder: Path, name: str, common_name: str, ca: str, crl_url=None):
    """<name>.key and <name>.crt: a code-signing certificate for <common_name> from the CA <ca>,
    naming <crl_url> as its CRL when given; <name>.bundle holds it with the CA's certificate, as a
    signature carries its chain."""
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key", "-out", f"{name}.csr",
            "-subj", f"/CN={common_name}", cwd=folder)
    ext = "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"
    if crl_url:
        ext += f"crlDistributionPoints=URI:{crl_url}\n"
    (folder / f"{name}.cnf").write_text(ext)
    openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.crt", "-CAkey", f"{ca}.key",
            "-CAcreateserial", "-out", f"{name}.crt", "-days", "2", "-extfile", f"{name}.cnf", cwd=folder)
    (folder / f"{name}.bundle").write_text((folder / f"{name}.crt").read_text() +
                                           (folder / f"{ca}.crt").read_text())


def write_crl(folder: Path, ca: str, revoked=()):
    """<ca>.crl (DER): the CA's certificate revocation list, revoking the certificates named."""
    db = folder / f"{ca}-db"
    db.mkdir(exist_ok=True)
    (db / "index.txt").write_text("")
    (db / "crlnumber").write_text("01\n")
    (db / "ca.cnf").write_text(f"[ca]\ndefault_ca = d\n[d]\ndatabase = {db / 'index.txt'}\n"
                               f"crlnumber = {db / 'crlnumber'}\ndefault_md = sha256\n"
                               "default_crl_days = 2\n")
    common = ["-config", str(db / "ca.cnf"), "-keyfile", f"{ca}.key", "-cert", f"{ca}.crt"]
    for name in revoked:
        openssl("ca", *common, "-revoke", f"{name}.crt", cwd=folder)
    openssl("ca", *common, "-gencrl", "-out", str(db / "crl.pem"), cwd=folder)
    openssl("crl", "-in", str(db / "crl.pem"), "-outform", "der", "-out", f"{ca}.crl", cwd=folder)


def certificate_sha256(path: Path) -> str:
    der = subprocess.run(["openssl", "x509", "-in", str(path), "-outform", "der"], check=True,
                         capture_output=True, timeout=60).stdout
    return hashlib.sha256(der).hexdigest()


def sign_with(folder: Path, name: str, program: Path, out: Path):
    """Signs <program> as <out> with the certificate <name> of make_code_signer."""
    out.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["osslsigncode", "sign", "-certs", str(folder / f"{name}.bundle"),
                    "-key", str(folder / f"{name}.key"), "-h", "sha256", "-in", str(program),
                    "-out", str(out)], check=True, capture_output=True, timeout=60)
    return out


def verify(path: Path, ca: Path):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", str(ca), "-in", str(path)],
                          capture_output=True, text=True, timeout=120)


def run_sign(*args, env=None):
    full_env = {k: v for k, v in os.environ.items() if not k.startswith("CART_SIGN_")}
    full_env["CART_WINDOWS_BUILD"] = str(BUILD)
    full_env.update(env or {})
    return subprocess.run(["bash", str(SIGN), *args], capture_output=True, text=True,
                          env=full_env, timeout=600)


class SigningTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for needed in (BUILD / "src" / "CartTorvanel.exe", BUILD / "installer" / "settings.nsh"):
            if not needed.exists():
                raise FileNotFoundError(f"{needed} is not built (cmake --build --preset windows)")
        cls.tmp = Path(tempfile.mkdtemp(prefix="cart-sign-"))
        cls.addClassCleanup(shutil.rmtree, cls.tmp, ignore_errors=True)
        make_ca(cls.tmp, "test-ca")
        make_ca(cls.tmp, "other-ca")
        make_signing_certificate(cls.tmp)
        cls.out = cls.tmp / "release"
        r = run_sign("--cert", str(cls.tmp / "sign.crt"), "--key", str(cls.tmp / "sign.key"),
                     "--pass-file", str(cls.tmp / "pass.txt"), "--out", str(cls.out))
        if r.returncode != 0:
            raise AssertionError("sign.sh failed:\n" + r.stdout + r.stderr)
        cls.signed = [cls.out / "CartTorvanel.exe", cls.out / "Uninstall.exe", cls.out / SETUP]

    def test_signed_files_verify_against_the_ca(self):
        for path in self.signed:
            with self.subTest(path.name):
                r = verify(path, self.tmp / "test-ca.crt")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertIn("Signature verification: ok", r.stdout)
                self.assertRegex(r.stdout, r"(?i)message digest algorithm\s*:\s*sha256")
                self.assertIn(SIGNER, r.stdout)

    def test_another_ca_does_not_verify(self):
        for path in self.signed:
            with self.subTest(path.name):
                self.assertNotEqual(verify(path, self.tmp / "other-ca.crt").returncode, 0)

    def test_one_changed_byte_fails(self):
        # One byte in the executable's code; one in the installer's data past its PE image.
        for path, at in ((self.out / "CartTorvanel.exe", lambda size: 0x1000),
                         (self.out / SETUP, lambda size: size * 2 // 3)):
            with self.subTest(path.name):
                data = bytearray(path.read_bytes())
                data[at(len(data))] ^= 0x01
                tampered = self.tmp / ("tampered-" + path.name)
                tampered.write_bytes(bytes(data))
                r = verify(tampered, self.tmp / "test-ca.crt")
                self.assertNotEqual(r.returncode, 0, r.stdout)
                self.assertNotIn("Signature verification: ok", r.stdout)

    def test_without_a_certificate_nothing_is_signed(self):
        out = self.tmp / "none"
        r = run_sign("--out", str(out))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("NO CERTIFICATE GIVEN", r.stderr)
        self.assertFalse(out.exists())


if __name__ == "__main__":
    unittest.main()
