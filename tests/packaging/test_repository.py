"""The packages built with a vendor's repository, and the repositories publish_repository.sh makes
of them, checked as APT and rpm check them.

For the run, two keys are made with gpg in temporary keyrings: the vendor's and a stranger's. The
APT source package is made with the vendor's public key (make_apt_source.cmake, as the build makes
it), the program's .deb and the RPM by cpack from the build's configuration with the same address
and key, and the packages are published twice: by the vendor, and by the stranger with a forged
newer release of the program (a copy of the .deb under a higher version). apt-get
then runs against a copy of the source the package installs, in a folder of its own (no root
needed, nothing of the system's apt state touched), on a system that has an older version
installed (the machine's package list with that version added).

The environment (ctest sets it): INVENTORY_CPACK, INVENTORY_CPACK_CONFIG, INVENTORY_CMAKE,
INVENTORY_APT_SOURCE_SETTINGS."""

import configparser
import os
import re
import shutil
import tempfile
import unittest
from pathlib import Path

from packaged import DEB_EXPECTED_ENTRIES, EXPECTED_ENTRIES, checked, run
from test_deb import depends_groups, package_entries
from test_rpm import ACCEPTED_RPMLINT_FINDINGS, RPMLINT_CONFIG, unpack as unpack_rpm

HERE = Path(__file__).resolve().parent
PACKAGING = HERE.parents[1] / "packaging" / "linux"
MAKE_APT_SOURCE = PACKAGING / "make_apt_source.cmake"
PUBLISH = PACKAGING / "publish_repository.sh"

ADDRESS = "https://packages.example.com/marbeck-inventory"
APT_SOURCE = "marbeck-inventory-apt-source"
SOURCES = "etc/apt/sources.list.d/marbeck-inventory.sources"
KEYRING = "usr/share/keyrings/marbeck-inventory.gpg"
REPO_FILE = "etc/yum.repos.d/marbeck-inventory.repo"
RPM_KEY = "etc/pki/rpm-gpg/RPM-GPG-KEY-marbeck-inventory"
VERSION = "2.0.1"
OLDER = "2.0.0"
# What the stranger's repository offers: a newer release, which apt must not take.
FORGED = "2.0.2"


class Key:
    """A signing key made for the run: its own keyring folder, the exported public key (armored)
    and its fingerprint. end() stops the gpg agent that signing started for the folder."""

    def __init__(self, folder, who):
        self.home = Path(folder) / f"gnupg-{who}"
        self.home.mkdir(mode=0o700)
        self.env = {**os.environ, "GNUPGHOME": str(self.home)}
        checked("gpg", "--batch", "--quiet", "--passphrase", "", "--quick-generate-key",
                f"{who} <{who}@example.com>", "rsa3072", "sign", "never", env=self.env)
        self.fingerprint = self.fingerprints_in(None)[0]
        self.public = Path(folder) / f"{who}.asc"
        self.public.write_text(checked("gpg", "--batch", "--armor", "--export", self.fingerprint, env=self.env))

    def fingerprints_in(self, keyring):
        """The primary keys' fingerprints in a key file, or in this keyring for None."""
        command = ["--show-keys", str(keyring)] if keyring else ["--list-keys"]
        listing = checked("gpg", "--batch", "--with-colons", *command, env=self.env)
        fingerprints, primary = [], False
        for fields in (line.split(":") for line in listing.splitlines()):
            if fields[0] in ("pub", "sub"):
                primary = fields[0] == "pub"
            elif fields[0] == "fpr" and primary:
                fingerprints.append(fields[9])
                primary = False
        return fingerprints

    def end(self):
        run("gpgconf", "--homedir", str(self.home), "--kill", "all")


def make_apt_source(url, key, out):
    return run(os.environ["INVENTORY_CMAKE"], f"-DURL={url}", f"-DKEY={key}",
               f"-DSETTINGS={os.environ['INVENTORY_APT_SOURCE_SETTINGS']}", f"-DOUT={out}", "-P", str(MAKE_APT_SOURCE))


def cpack(generator, key, out):
    """The program's package of that format, made by cpack from the build with the repository."""
    checked(os.environ["INVENTORY_CPACK"], "--config", os.environ["INVENTORY_CPACK_CONFIG"], "-G", generator,
            "-D", f"CPACK_INVENTORY_REPOSITORY_URL={ADDRESS}", "-D", f"CPACK_INVENTORY_REPOSITORY_KEY={key}",
            "-D", f"CPACK_PACKAGE_DIRECTORY={out}", cwd=os.path.dirname(os.environ["INVENTORY_CPACK_CONFIG"]))


def repack(deb, version, folder):
    """A copy of a .deb under another version (nothing else changed), in folder."""
    tree = Path(folder) / f"tree-{version}"
    checked("dpkg-deb", "-R", str(deb), str(tree))
    control = tree / "DEBIAN/control"
    control.write_text(re.sub(r"(?m)^Version: .*$", f"Version: {version}", control.read_text()))
    out = Path(folder) / deb.name.replace(VERSION, version)
    checked("dpkg-deb", "--root-owner-group", "-b", str(tree), str(out))
    shutil.rmtree(tree)
    return out


def read_deb822(text):
    """One deb822 paragraph as {field: value}, comments left out."""
    fields = {}
    for line in text.splitlines():
        if line.startswith("#") or not line.strip():
            continue
        name, _, value = line.partition(":")
        fields[name] = value.strip()
    return fields


def setUpModule():
    global WORK, VENDOR, STRANGER, APT_SOURCE_DEB, PROGRAM_DEB, PROGRAM_RPM, VENDOR_REPO, STRANGER_REPO
    WORK = Path(tempfile.mkdtemp(prefix="inventory-repository-"))
    unittest.addModuleCleanup(shutil.rmtree, WORK, True)
    VENDOR = Key(WORK, "vendor")
    unittest.addModuleCleanup(VENDOR.end)
    STRANGER = Key(WORK, "stranger")
    unittest.addModuleCleanup(STRANGER.end)
    packages = WORK / "packages"
    answer = make_apt_source(ADDRESS, VENDOR.public, packages)
    if answer.returncode != 0:
        raise AssertionError(answer.stdout + answer.stderr)
    APT_SOURCE_DEB = packages / f"{APT_SOURCE}_{VERSION}_all.deb"
    cpack("DEB", VENDOR.public, packages)
    cpack("RPM", VENDOR.public, packages)
    PROGRAM_DEB = packages / f"marbeck-inventory_{VERSION}_amd64.deb"
    PROGRAM_RPM = packages / f"marbeck-inventory-{VERSION}-1.x86_64.rpm"
    forged = repack(PROGRAM_DEB, FORGED, WORK)
    VENDOR_REPO, STRANGER_REPO = WORK / "vendor-repo", WORK / "stranger-repo"
    for key, repo, program in ((VENDOR, VENDOR_REPO, PROGRAM_DEB), (STRANGER, STRANGER_REPO, forged)):
        checked(str(PUBLISH), str(repo), str(APT_SOURCE_DEB), str(program), str(PROGRAM_RPM), env=key.env)


class AptSourcePackage(unittest.TestCase):
    def test_holds_the_source_and_its_keyring_only(self):
        entries, owners = package_entries(APT_SOURCE_DEB)
        self.assertEqual(entries, {SOURCES: "-rw-r--r--", KEYRING: "-rw-r--r--",
                                   f"usr/share/doc/{APT_SOURCE}/copyright": "-rw-r--r--",
                                   f"usr/share/doc/{APT_SOURCE}/changelog.gz": "-rw-r--r--"})
        self.assertEqual(owners, {"root/root"})
        self.assertEqual(checked("dpkg-deb", "--info", str(APT_SOURCE_DEB), "conffiles").split(), ["/" + SOURCES])
        for field, value in (("Package", APT_SOURCE), ("Version", VERSION), ("Architecture", "all")):
            self.assertEqual(checked("dpkg-deb", "--field", str(APT_SOURCE_DEB), field).strip(), value)

    def test_names_the_repository_and_the_keyring_of_the_vendors_key_alone(self):
        with tempfile.TemporaryDirectory() as root:
            checked("dpkg-deb", "-x", str(APT_SOURCE_DEB), root)
            source = read_deb822(Path(root, SOURCES).read_text(encoding="utf-8"))
            self.assertEqual(source, {"Types": "deb", "URIs": ADDRESS + "/deb", "Suites": "stable",
                                      "Components": "main", "Architectures": "amd64",
                                      "Signed-By": "/" + KEYRING})
            keyring = Path(root, KEYRING)
            # A binary keyring, as a .gpg file named by Signed-By must be.
            self.assertNotIn(b"-----BEGIN", keyring.read_bytes())
            self.assertEqual(VENDOR.fingerprints_in(keyring), [VENDOR.fingerprint])

    def test_lintian_reports_nothing(self):
        answer = run("lintian", "--fail-on", "error,warning", str(APT_SOURCE_DEB))
        self.assertEqual(answer.returncode, 0, answer.stdout + answer.stderr)
        self.assertNotRegex(answer.stdout, r"(?m)^[EW]: ")

    def test_refuses_an_address_or_key_it_cannot_use(self):
        secret = WORK / "secret.asc"
        secret.write_text(checked("gpg", "--batch", "--armor", "--export-secret-keys", VENDOR.fingerprint,
                                  env=VENDOR.env))
        both = WORK / "both.asc"
        both.write_text(VENDOR.public.read_text() + STRANGER.public.read_text())
        junk = WORK / "junk.asc"
        junk.write_text("not a key\n")
        cases = [
            # name, address, key, what the error says
            ("a plain http address", "http://packages.example.com/x", VENDOR.public, "must be an https:// address"),
            ("an address with a space", "https://packages.example.com/a b", VENDOR.public,
             "must be an https:// address"),
            ("no key file", ADDRESS, WORK / "missing.asc", "names no file"),
            ("a secret key", ADDRESS, secret, "must be one exported public key"),
            ("two keys", ADDRESS, both, "must be one exported public key"),
            ("no key at all", ADDRESS, junk, "must be one exported public key"),
        ]
        for name, url, key, message in cases:
            with self.subTest(name):
                out = WORK / "refused" / re.sub(r"\W", "-", name)
                answer = make_apt_source(url, key, out)
                self.assertNotEqual(answer.returncode, 0)
                self.assertIn(message, " ".join((answer.stdout + answer.stderr).split()))
                self.assertEqual(list(out.glob("*.deb")), [])
                # Nothing of a secret key is shown.
                self.assertNotIn("PRIVATE KEY", answer.stdout + answer.stderr)


class ProgramPackagesWithRepository(unittest.TestCase):
    def test_deb_is_the_same_program_depending_on_the_apt_source(self):
        entries, _ = package_entries(PROGRAM_DEB)
        self.assertEqual(entries, DEB_EXPECTED_ENTRIES)
        depends = checked("dpkg-deb", "--field", str(PROGRAM_DEB), "Depends").strip()
        self.assertIn([APT_SOURCE], depends_groups(depends), depends)
        answer = run("lintian", "--fail-on", "error,warning", str(PROGRAM_DEB))
        self.assertEqual(answer.returncode, 0, answer.stdout + answer.stderr)

    def test_rpm_carries_the_repository_file_and_the_key_it_names(self):
        listing = checked("rpm", "-qp", "--qf", "[%{FILEMODES:perms} %{FILENAMES} %{FILEFLAGS:fflags}\\n]",
                          str(PROGRAM_RPM))
        files = {}
        for line in listing.splitlines():
            mode, name, *flags = line.split()
            if not mode.startswith("d"):
                files[name.removeprefix("/")] = (mode, "".join(flags))
        self.assertEqual(set(files), set(EXPECTED_ENTRIES) | {REPO_FILE, RPM_KEY})
        # The administrator's to change (enabled=0): kept across upgrades.
        self.assertEqual(files[REPO_FILE], ("-rw-r--r--", "cn"))
        self.assertEqual(files[RPM_KEY], ("-rw-r--r--", "cn"))
        with tempfile.TemporaryDirectory() as root:
            unpack_rpm(PROGRAM_RPM, root)
            repo = configparser.ConfigParser(interpolation=None)
            repo.read(os.path.join(root, REPO_FILE), encoding="utf-8")
            self.assertEqual(repo.sections(), ["marbeck-inventory"])
            section = dict(repo["marbeck-inventory"])
            self.assertEqual({k: section[k] for k in ("baseurl", "enabled", "gpgcheck", "repo_gpgcheck", "gpgkey")},
                             {"baseurl": ADDRESS + "/rpm", "enabled": "1", "gpgcheck": "1", "repo_gpgcheck": "1",
                              "gpgkey": "file:///" + RPM_KEY})
            self.assertTrue(section["name"])
            key = Path(root, RPM_KEY)
            self.assertTrue(key.read_text().startswith("-----BEGIN PGP PUBLIC KEY BLOCK-----"))
            self.assertEqual(VENDOR.fingerprints_in(key), [VENDOR.fingerprint])

    def test_rpmlint_finds_nothing_but_the_accepted(self):
        answer = run("rpmlint", "-c", RPMLINT_CONFIG, str(PROGRAM_RPM))
        self.assertIn("1 packages and 0 specfiles checked", answer.stdout, answer.stdout + answer.stderr)
        findings = re.findall(r"^\S+: ([EW]): (\S+)", answer.stdout, re.M)
        unexpected = [finding for finding in findings if finding[1] not in ACCEPTED_RPMLINT_FINDINGS]
        self.assertEqual(unexpected, [], answer.stdout)


def installed_status(version):
    """This machine's dpkg status with the program (and no APT source package) at `version`: its
    libraries and a Chinese font are there, as on a user's machine."""
    status = Path("/var/lib/dpkg/status").read_text(encoding="utf-8")
    kept = [p for p in status.split("\n\n")
            if p.strip() and not re.match(r"Package: marbeck-inventory(-apt-source)?\n", p)]
    program = ("Package: marbeck-inventory\nStatus: install ok installed\nPriority: optional\nSection: misc\n"
               "Installed-Size: 1\nMaintainer: Marbeck Intelligence <packages@marbeck.com>\n"
               f"Architecture: amd64\nVersion: {version}\nDescription: the older release\n")
    return "\n\n".join(kept + [program]) + "\n"


class Apt:
    """apt-get and apt-cache in a folder of their own, with the package's source pointed at a
    published repository in a local folder and at the keyring the package installs. It is reached
    by apt's copy: method, which, unlike file:, fetches the packages into apt's cache as a download
    does."""

    def __init__(self, test, repository):
        self.root = Path(tempfile.mkdtemp(prefix="inventory-apt-"))
        test.addCleanup(shutil.rmtree, self.root, True)
        unpacked = self.root / "unpacked"
        checked("dpkg-deb", "-x", str(APT_SOURCE_DEB), str(unpacked))
        for folder in ("etc/apt/sources.list.d", "etc/apt/apt.conf.d", "etc/apt/preferences.d",
                       "var/lib/apt/lists/partial", "var/cache/apt/archives/partial", "var/lib/dpkg", "var/log/apt"):
            (self.root / folder).mkdir(parents=True)
        self.source = (unpacked / SOURCES).read_text(encoding="utf-8")
        self.source = self.source.replace(f"Signed-By: /{KEYRING}", f"Signed-By: {unpacked / KEYRING}")
        self.serve(repository)
        (self.root / "var/lib/dpkg/status").write_text(installed_status(OLDER), encoding="utf-8")
        # Root runs apt's downloads as _apt, who cannot read a private temporary folder.
        (self.root / "apt.conf").write_text(
            f'Dir "{self.root}/";\nDir::State::status "{self.root}/var/lib/dpkg/status";\n'
            'APT::Architecture "amd64";\nAPT::Architectures { "amd64"; };\nAPT::Sandbox::User "root";\n')
        self.env = {**os.environ, "APT_CONFIG": str(self.root / "apt.conf"), "LC_ALL": "C.UTF-8"}

    def serve(self, repository):
        """The mirror the source names made a copy of a published repository: the same source
        with what another publisher put there."""
        mirror = self.root / "mirror"
        shutil.rmtree(mirror, True)
        shutil.copytree(repository, mirror)
        source = self.source.replace(f"URIs: {ADDRESS}/deb", f"URIs: copy:{mirror}/deb")
        (self.root / SOURCES).write_text(source, encoding="utf-8")

    def candidate(self):
        policy = self("apt-cache", "policy", "marbeck-inventory")
        return re.search(r"(?m)^\s+Candidate: (\S+)$", policy.stdout).group(1)

    def __call__(self, *arguments):
        return run(arguments[0], *arguments[1:], env=self.env)


class AptRepository(unittest.TestCase):
    def test_apt_upgrades_the_installed_older_release_from_the_vendors_repository(self):
        apt = Apt(self, VENDOR_REPO)
        update = apt("apt-get", "update")
        self.assertEqual(update.returncode, 0, update.stdout + update.stderr)
        self.assertNotRegex(update.stdout + update.stderr, r"(?m)^[WE]: ")
        plan = apt("apt-get", "--simulate", "install", "marbeck-inventory")
        self.assertEqual(plan.returncode, 0, plan.stdout + plan.stderr)
        self.assertRegex(plan.stdout, rf"(?m)^Inst marbeck-inventory \[{re.escape(OLDER)}\] \({re.escape(VERSION)} ")
        self.assertRegex(plan.stdout, rf"(?m)^Inst {APT_SOURCE} \({re.escape(VERSION)} ")
        # apt fetches the packages as published, each checked against the signed index.
        fetch = apt("apt-get", "--download-only", "--yes", "install", "marbeck-inventory")
        self.assertEqual(fetch.returncode, 0, fetch.stdout + fetch.stderr)
        archives = apt.root / "var/cache/apt/archives"
        self.assertEqual((archives / PROGRAM_DEB.name).read_bytes(), PROGRAM_DEB.read_bytes())
        self.assertEqual((archives / APT_SOURCE_DEB.name).read_bytes(), APT_SOURCE_DEB.read_bytes())

    def assert_missing_key(self, output):
        # Debian 12's apt verifies with gpgv, Debian 13's with sqv, each in its own words.
        fingerprint = STRANGER.fingerprint
        self.assertRegex(output, rf"NO_PUBKEY {fingerprint[-16:]}|Missing key {fingerprint}")

    def test_apt_refuses_a_repository_signed_with_another_key(self):
        # The stranger's repository offers a newer release than the vendor's, signed with its key.
        first_contact = Apt(self, STRANGER_REPO)
        update = first_contact("apt-get", "update")
        output = update.stdout + update.stderr
        self.assertNotEqual(update.returncode, 0, output)
        self.assert_missing_key(output)
        self.assertRegex(output, r"(?m)^E: The repository .* is not signed")
        self.assertEqual(first_contact.candidate(), OLDER)
        # Where the vendor's index was fetched before, apt keeps it and takes nothing of the
        # stranger's, the same source's new content.
        known = Apt(self, VENDOR_REPO)
        self.assertEqual(known("apt-get", "update").returncode, 0)
        known.serve(STRANGER_REPO)
        update = known("apt-get", "update")
        output = update.stdout + update.stderr
        self.assert_missing_key(output)
        self.assertIn("The repository is not updated", output)
        self.assertEqual(known.candidate(), VERSION)

    def test_apt_refuses_a_package_changed_after_signing(self):
        apt = Apt(self, VENDOR_REPO)
        published = next((apt.root / "mirror/deb/pool").rglob(PROGRAM_DEB.name))
        with published.open("r+b") as f:
            f.seek(-1, os.SEEK_END)
            last = f.read(1)
            f.seek(-1, os.SEEK_END)
            f.write(bytes([last[0] ^ 0xFF]))
        update = apt("apt-get", "update")
        self.assertEqual(update.returncode, 0, update.stdout + update.stderr)
        fetch = apt("apt-get", "--download-only", "--yes", "install", "marbeck-inventory")
        self.assertNotEqual(fetch.returncode, 0, fetch.stdout + fetch.stderr)
        self.assertIn("Hash Sum mismatch", fetch.stdout + fetch.stderr)

    def test_release_file_verifies_against_the_packages_keyring_only_when_the_vendor_signed(self):
        with tempfile.TemporaryDirectory() as root:
            checked("dpkg-deb", "-x", str(APT_SOURCE_DEB), root)
            keyring = os.path.join(root, KEYRING)
            for repository, verifies in ((VENDOR_REPO, True), (STRANGER_REPO, False)):
                with self.subTest(repository.name):
                    for signed in (["InRelease"], ["Release.gpg", "Release"]):
                        paths = [str(repository / "deb/dists/stable" / name) for name in signed]
                        answer = run("gpgv", "--keyring", keyring, *paths)
                        self.assertEqual(answer.returncode == 0, verifies, answer.stderr)


class RpmRepository(unittest.TestCase):
    def test_published_rpm_and_metadata_verify_against_the_packages_key_only_when_the_vendor_signed(self):
        root = tempfile.mkdtemp(prefix="inventory-rpm-key-")
        self.addCleanup(shutil.rmtree, root, True)
        unpack_rpm(PROGRAM_RPM, root)
        key = Path(root, RPM_KEY)
        keyring = Path(root, "keyring.gpg")
        checked("gpg", "--batch", "--dearmor", "--output", str(keyring), str(key), env=VENDOR.env)
        database = Path(root, "rpmdb")
        database.mkdir()
        checked("rpmkeys", "--dbpath", str(database), "--import", str(key))
        for repository, verifies in ((VENDOR_REPO, True), (STRANGER_REPO, False)):
            with self.subTest(repository.name):
                answer = run("rpmkeys", "--dbpath", str(database), "--checksig",
                             str(repository / "rpm" / PROGRAM_RPM.name))
                self.assertEqual(answer.returncode == 0, verifies, answer.stdout + answer.stderr)
                # Without a signature rpm checks the digests alone, and says so.
                self.assertEqual("digests signatures OK" in answer.stdout, verifies, answer.stdout)
                # The metadata's signature, as dnf checks it with repo_gpgcheck.
                metadata = repository / "rpm/repodata"
                answer = run("gpgv", "--keyring", str(keyring), str(metadata / "repomd.xml.asc"),
                             str(metadata / "repomd.xml"))
                self.assertEqual(answer.returncode == 0, verifies, answer.stderr)


if __name__ == "__main__":
    unittest.main()
