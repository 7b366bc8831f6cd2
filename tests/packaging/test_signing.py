"""Code signing of the Windows installer and everything it ships, as the build does it
(packaging/windows/make_installer.cmake with the build's settings), with a certificate authority
and a code-signing certificate this test makes with openssl.

A signed installer is made, time-stamped by a time-stamp server the test runs (openssl ts),
installed silently under Wine into a prefix of the test's own, and every program it wrote (the
program, the back-end, the uninstaller), the engine check it carries and the installer itself must
verify against the test's authority, time stamp included. A wrong password, from a file
or from the environment, fails with a message that says so, shows no password and leaves no
installer. The build's own installer and programs are signed exactly when it was given a
certificate.

The environment (ctest sets it): INVENTORY_INSTALLER, INVENTORY_INSTALLER_SETTINGS,
INVENTORY_INSTALLER_FILES, INVENTORY_MAKE_INSTALLER, INVENTORY_OSSLSIGNCODE, INVENTORY_SIGN_PKCS12,
INVENTORY_WINE_RUN, INVENTORY_WINE_PREFIX, INVENTORY_SIGNING_WORK."""

import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "windows" / "e2e"))
from wine_display import run_wine  # noqa: E402  (the Windows tests' Wine runner)

OSSLSIGNCODE = os.environ["INVENTORY_OSSLSIGNCODE"]
WORK = os.environ["INVENTORY_SIGNING_WORK"]
PASSWORD = "Signing test: 正确的密码"


def run(*command, env=None, timeout=600):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout,
                          env={**os.environ, **(env or {})})


def checked(*command, **options):
    answer = run(*command, **options)
    if answer.returncode != 0:
        raise AssertionError(f"{command[0]} failed ({answer.returncode}): {answer.stdout}{answer.stderr}")
    return answer.stdout


def make_certificates(folder):
    """An authority (ca.pem) and a PKCS#12 file with a code-signing certificate it issued and the
    key, under PASSWORD. Returns (authority, pkcs12)."""
    ca_key, ca, key, request, cert = (os.path.join(folder, n) for n in ("ca.key", "ca.pem", "sign.key", "sign.csr",
                                                                        "sign.pem"))
    extensions = os.path.join(folder, "sign.ext")
    with open(extensions, "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
    checked("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca, "-days", "2",
            "-subj", "/CN=Inventory signing test authority", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    checked("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj",
            "/CN=Inventory signing test")
    checked("openssl", "x509", "-req", "-in", request, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
            "-days", "2", "-extfile", extensions)
    pkcs12 = os.path.join(folder, "sign.p12")
    checked("openssl", "pkcs12", "-export", "-inkey", key, "-in", cert, "-certfile", ca, "-out", pkcs12,
            "-passout", "env:TEST_PASSWORD", env={"TEST_PASSWORD": PASSWORD})
    return ca, pkcs12


def make_time_stamp_authority(folder, authority, authority_key):
    """A certificate for a time-stamp authority, issued by the test's authority, and the openssl
    configuration that answers time-stamp requests with it: the arguments of `openssl ts -reply`
    but for the query and the reply."""
    key, request, cert = (os.path.join(folder, n) for n in ("tsa.key", "tsa.csr", "tsa.pem"))
    extensions, config = os.path.join(folder, "tsa.ext"), os.path.join(folder, "tsa.cnf")
    with open(extensions, "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=critical,timeStamping\n")
    with open(config, "w") as f:
        f.write(f"[tsa]\ndefault_tsa = inventory\n[inventory]\nserial = {folder}/tsa-serial\n"
                "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256, sha384, sha512\n"
                "accuracy = secs:1\ness_cert_id_alg = sha256\n")
    with open(os.path.join(folder, "tsa-serial"), "w") as f:
        f.write("01\n")
    checked("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", request, "-subj",
            "/CN=Inventory time-stamp test")
    checked("openssl", "x509", "-req", "-in", request, "-CA", authority, "-CAkey", authority_key, "-CAcreateserial",
            "-out", cert, "-days", "2", "-extfile", extensions)
    return ["-signer", cert, "-inkey", key, "-chain", authority, "-config", config]


class TimeStampServer:
    """An RFC 3161 time-stamp server on a free loopback port, answering with `openssl ts`."""

    def __init__(self, folder, reply_arguments):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                with tempfile.TemporaryDirectory(dir=folder) as work:
                    query_file, reply_file = os.path.join(work, "query"), os.path.join(work, "reply")
                    with open(query_file, "wb") as f:
                        f.write(query)
                    answer = run("openssl", "ts", "-reply", "-queryfile", query_file, *reply_arguments,
                                 "-out", reply_file)
                    if answer.returncode != 0:
                        self.send_error(500, "openssl ts failed")
                        return
                    with open(reply_file, "rb") as f:
                        reply = f.read()
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join()


def make_installer(folder, pkcs12, env=None, password_file="", timestamp_url=""):
    """The build's installer step with the test's certificate, into `folder`: (answer, installer,
    the folder of the programs it packed)."""
    installer = os.path.join(folder, "MarbeckInventory-signed-setup.exe")
    files = os.path.join(folder, "files")
    answer = run("cmake", "-DSETTINGS=" + os.environ["INVENTORY_INSTALLER_SETTINGS"], "-DOUTPUT=" + installer,
                 "-DFILES_DIR=" + files, "-DSIGN_PKCS12=" + pkcs12, "-DSIGN_PASSWORD_FILE=" + password_file,
                 "-DSIGN_TIMESTAMP_URL=" + timestamp_url, "-P", os.environ["INVENTORY_MAKE_INSTALLER"], env=env)
    return answer, installer, files


def verify(path, authority):
    return run(OSSLSIGNCODE, "verify", "-CAfile", authority, "-TSA-CAfile", authority, "-in", path)


class Signing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(WORK, exist_ok=True)
        cls.folder = tempfile.mkdtemp(prefix="signing-", dir=WORK)
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        cls.authority, cls.pkcs12 = make_certificates(cls.folder)
        reply_arguments = make_time_stamp_authority(cls.folder, cls.authority, os.path.join(cls.folder, "ca.key"))
        cls.time_stamps = TimeStampServer(cls.folder, reply_arguments)
        cls.addClassCleanup(cls.time_stamps.stop)

    def test_every_shipped_program_and_the_installer_verify_with_a_time_stamp(self):
        made = tempfile.mkdtemp(dir=self.folder)
        answer, installer, files = make_installer(made, self.pkcs12, env={"INVENTORY_SIGN_PASSWORD": PASSWORD},
                                                  timestamp_url=self.time_stamps.url)
        self.assertEqual(answer.returncode, 0, answer.stdout + answer.stderr)
        self.assertNotIn(PASSWORD, answer.stdout + answer.stderr)
        # Nothing of the password is left behind.
        self.assertEqual([p for p in Path(made).rglob("*") if p.is_file() and PASSWORD.encode() in p.read_bytes()], [])

        # The uninstaller exists only once the installer has run: a silent install in a prefix
        # of the test's own, into a folder of the test's.
        target = os.path.join(made, "installed")
        status, out, err = run_wine(["cmd", "/c", f"Z:{installer.replace('/', chr(92))} /S /D=Z:"
                                     + target.replace("/", "\\")], timeout=300)
        self.addCleanup(run_wine, ["--end-server"])
        self.assertEqual(status, 0, (out + err).decode("utf-8", "replace"))
        shipped = {
            "the installer": installer,
            "the engine check": os.path.join(files, "webview2-check.exe"),
            "the program": os.path.join(target, "marbeck-inventory.exe"),
            "the back-end": os.path.join(target, "sidecar", "inventory-backend.exe"),
            "the uninstaller": os.path.join(target, "uninstall.exe"),
        }
        for what, path in shipped.items():
            with self.subTest(what):
                checked_answer = verify(path, self.authority)
                self.assertEqual(checked_answer.returncode, 0, checked_answer.stdout + checked_answer.stderr)
                self.assertIn("Signature verification: ok", checked_answer.stdout)
                self.assertIn("Timestamp Server Signature verification: ok", checked_answer.stdout)

    def test_a_wrong_password_fails_with_a_clear_message_and_leaves_no_installer(self):
        wrong = "wrong password 错误"
        password_file = os.path.join(self.folder, "wrong-password")
        with open(password_file, "w", encoding="utf-8") as f:
            f.write(wrong)
        cases = {
            "from a file": {"password_file": password_file},
            "from the environment": {"env": {"INVENTORY_SIGN_PASSWORD": wrong}},
        }
        for name, given in cases.items():
            with self.subTest(name):
                answer, installer, _ = make_installer(tempfile.mkdtemp(dir=self.folder), self.pkcs12, **given)
                output = answer.stdout + answer.stderr
                self.assertNotEqual(answer.returncode, 0, output)
                self.assertIn("password is wrong", output)
                self.assertNotIn(wrong, output)
                self.assertFalse(os.path.exists(installer))

    def test_the_build_signs_exactly_when_given_a_certificate(self):
        # The build's own installer and the programs it packed, with the build's own setting.
        signed = bool(os.environ.get("INVENTORY_SIGN_PKCS12"))
        files = Path(os.environ["INVENTORY_INSTALLER_FILES"])
        for path in [os.environ["INVENTORY_INSTALLER"], *sorted(files.glob("*.exe"))]:
            with self.subTest(os.path.basename(path)):
                answer = verify(path, self.authority)
                self.assertEqual("No signature found" not in answer.stdout + answer.stderr, signed, answer.stdout)


if __name__ == "__main__":
    unittest.main()
