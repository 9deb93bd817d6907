"""Certificates behind a company network, on the TLS-test build (its dashboard at
https://qm-ca.test:8765, its release manifest at https://127.0.0.1:8765; tests/CMakeLists.txt).

Each test makes its own certificate authorities and certificates (python3-cryptography), serves
https on loopback with Python's ssl module, and gives the shell a "system store" of its own
through OpenSSL's SSL_CERT_FILE: the machine's trust store and the user's NSS database are never
touched. The engine reaches the test's host names through its host-resolver rules; the shell's
own requests go to 127.0.0.1, which the server certificates name too.
"""
import datetime
import http.server
import ipaddress
import json
import os
import re
import ssl
import subprocess
import threading
import urllib.parse

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

from harness_desktop import wait_until
from harness_shell import Shell, build_file
from test_accessibility import a11y  # noqa: F401  (a fixture)

DASHBOARD = "qm-ca.test"
API = "qm-api.test"
DASHBOARD_PORT = 8765
API_PORT = 8768
ROGUE_API_PORT = 8769
# The engine reads quotes in its variable: the rules keep their spaces.
ENGINE_FLAGS = f'--disable-gpu --host-resolver-rules="MAP {DASHBOARD} 127.0.0.1, MAP {API} 127.0.0.1"'
IDENT = "com.orvane.quillmere.desktop"
CLIENT_DIALOG = "Client Certificate"

# The dashboard fetches from two other https servers: one the system trusts, one it does not,
# and tells its own server how each went.
DASHBOARD_PAGE = f"""<!DOCTYPE html><title>Certified dashboard</title><p>dashboard over https</p>
<script>
function report(name, url) {{
  fetch(url).then(function (r) {{ return r.text(); }})
    .then(function (t) {{ return t; }}, function () {{ return "error"; }})
    .then(function (t) {{ fetch("/report?" + name + "=" + encodeURIComponent(t)); }});
}}
report("trusted", "https://{API}:{API_PORT}/data");
report("rogue", "https://{API}:{ROGUE_API_PORT}/data");
fetch("/shows?" + encodeURIComponent(location.href + " " + document.body.innerText));
</script>"""


def now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)


def name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


class Authority:
    """A certificate authority of the test, and the certificates it issues, as PEM files in `folder`."""

    def __init__(self, folder, common_name):
        self.folder = folder
        self.common_name = common_name
        self.key = ec.generate_private_key(ec.SECP256R1())
        self.cert = (
            x509.CertificateBuilder().subject_name(name(common_name)).issuer_name(name(common_name))
            .public_key(self.key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now() - datetime.timedelta(days=1))
            .not_valid_after(now() + datetime.timedelta(days=365))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                                         data_encipherment=False, key_agreement=False, key_cert_sign=True,
                                         crl_sign=True, encipher_only=False, decipher_only=False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(self.key.public_key()), critical=False)
            .sign(self.key, hashes.SHA256()))
        self.pem = folder / f"{re.sub(r'[^a-z]+', '-', common_name.lower())}.pem"
        self.pem.write_bytes(self.cert.public_bytes(serialization.Encoding.PEM))

    def issue(self, stem, common_name, names=(), ips=(), valid=(-1, 90), client=False):
        """(certificate file, key file, certificate, key) of a leaf; `valid` in days from now."""
        key = ec.generate_private_key(ec.SECP256R1())
        builder = (
            x509.CertificateBuilder().subject_name(name(common_name)).issuer_name(self.cert.subject)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now() + datetime.timedelta(days=valid[0]))
            .not_valid_after(now() + datetime.timedelta(days=valid[1]))
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage(
                [ExtendedKeyUsageOID.CLIENT_AUTH if client else ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(self.key.public_key()), critical=False))
        alt = [x509.DNSName(n) for n in names] + [x509.IPAddress(ipaddress.ip_address(a)) for a in ips]
        if alt:
            builder = builder.add_extension(x509.SubjectAlternativeName(alt), critical=False)
        cert = builder.sign(self.key, hashes.SHA256())
        cert_file, key_file = self.folder / f"{stem}.crt", self.folder / f"{stem}.key"
        cert_file.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
        key_file.write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                               serialization.NoEncryption()))
        return cert_file, key_file, cert, key

    def server(self, stem, names=(DASHBOARD, API), ips=("127.0.0.1",), valid=(-1, 90)):
        """A server certificate, by default for the test's host names and 127.0.0.1."""
        return self.issue(stem, names[0] if names else "server", names, ips, valid)[:2]


class TlsServer:
    """https on 127.0.0.1:`port`: the dashboard page, the API's data, the release manifest and the
    page's reports. Records (Host, path, the client certificate's common name or None) per request,
    and every handshake it refused or that the client broke off."""

    def __init__(self, port, cert, key, client_ca=None, require_client=False):
        self.requests = []
        self.broken = []
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        if client_ca:
            context.load_verify_locations(client_ca)
            context.verify_mode = ssl.CERT_REQUIRED if require_client else ssl.CERT_OPTIONAL
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                peer = self.connection.getpeercert()
                subject = dict(x[0] for x in peer["subject"]).get("commonName") if peer else None
                owner.requests.append((self.headers.get("Host"), self.path, subject))
                path = self.path.split("?")[0]
                if path == "/":
                    self.answer(200, DASHBOARD_PAGE.encode(), "text/html")
                elif path == "/data":
                    self.answer(200, b"api-ok", "text/plain")
                elif path in ("/report", "/shows", "/desktop/prod/latest.json"):
                    self.answer(204, b"", "text/plain")
                else:
                    self.answer(404, b"", "text/plain")

            def answer(self, status, body, kind):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

            # The handshake in the request's own thread: a client that stops half-way holds
            # up nobody else.
            def finish_request(self, request, client_address):
                try:
                    request = context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError) as error:
                    owner.broken.append(str(error))
                    return
                try:
                    Handler(request, client_address, self)
                finally:
                    request.close()

            def handle_error(self, request, client_address):
                pass

        self.httpd = Server(("127.0.0.1", port), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def paths(self, host=None):
        return [path for h, path, _ in self.requests if host is None or h == host]

    def shows(self, after=0):
        """What the dashboard page said it shows (its address, then its words), per load since request `after`."""
        return [urllib.parse.unquote(path.split("?", 1)[1]) for _, path, _ in self.requests[after:]
                if path.startswith("/shows?")]

    def reports(self):
        return {k: v for _, path, _ in self.requests if path.startswith("/report?")
                for k, v in [path.split("?", 1)[1].split("=", 1)]}

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def tls_binary():
    path = build_file("tests/quillmere-desktop-tls-test", "QUILLMERE_TLS_TEST_BIN")
    if not (path.is_file() and os.access(path, os.X_OK)):
        pytest.skip(f"the TLS-test build is not there ({path})")
    return path


@pytest.fixture
def pki(tmp_path):
    folder = tmp_path / "pki"
    folder.mkdir()
    return folder


@pytest.fixture
def servers():
    started = []

    def start(*args, **kw):
        server = TlsServer(*args, **kw)
        started.append(server)
        return server
    yield start
    for server in started:
        server.close()


@pytest.fixture
def tls_shell(tls_binary, shell_env):
    shell_env.env["QTWEBENGINE_CHROMIUM_FLAGS"] = ENGINE_FLAGS
    return Shell(shell_env, [str(tls_binary)])


def trust(shell, *authorities):
    """The shell's "system store": a bundle of these authorities, as update-ca-certificates writes one."""
    bundle = shell.env.root / "system-store.crt"
    bundle.write_bytes(b"".join(a.pem.read_bytes() for a in authorities))
    shell.env.env["SSL_CERT_FILE"] = str(bundle)
    return bundle


def dashboard_shown(shell, dashboard, after=0):
    """The window shows the dashboard, and the page says so itself, with its words (loads since request `after`)."""
    home = f"https://{DASHBOARD}:{DASHBOARD_PORT}/"
    shell.wait_shown("^" + re.escape(home) + "$", timeout=30)
    wait_until(lambda: f"{home} dashboard over https" in dashboard.shows(after), 30,
               message=f"the dashboard's words (it said {dashboard.shows(after)})")


def start_page_says(shell, a11y, needle, timeout=30):
    """The words of the start page for a certificate, read as a screen reader reads them, once they contain `needle`."""
    shell.wait_shown(r"^app://localhost/index\.html\?reason=certificate", timeout)
    return wait_until(lambda: (lambda said: said if needle in said else None)(a11y.page_words()), timeout,
                      message=f"{needle!r} on the start page (it says {a11y.page_words()!r})")


def viewable_dialogs(shell, title):
    return [w for w in shell.windows() if shell._title(w) == title and shell._viewable(w)]


@pytest.mark.not_on_webkit_yet("the system's certificate store")
def test_the_system_store_opens_the_dashboard_its_fetches_and_the_update_check(tls_shell, pki, servers):
    """The page's document, its fetch to another https host and the shell's own update check all trust
    the company authority of the system store; another site's certificate it does not vouch for is
    refused and logged, and the dashboard goes on."""
    company = Authority(pki, "Quillmere Test CA")
    rogue = Authority(pki, "Rogue Inspection CA")
    dashboard = servers(DASHBOARD_PORT, *company.server("dashboard"))
    api = servers(API_PORT, *company.server("api"))
    servers(ROGUE_API_PORT, *rogue.server("rogue-api"))
    bundle = trust(tls_shell, company)
    shell = tls_shell
    shell.start()

    shell.wait_log(re.escape(f"trusted certificates: the page trusts {bundle}"))
    dashboard_shown(shell, dashboard)
    wait_until(lambda: len(dashboard.reports()) == 2, 30, message=f"both fetches reported ({dashboard.requests})")
    assert dashboard.reports() == {"trusted": "api-ok", "rogue": "error"}
    assert api.paths(f"{API}:{API_PORT}") == ["/data"]
    # A subresource's refusal reaches the shell too: logged with the host, the number and the issuer.
    shell.wait_log(rf"WARN\s+quillmere_desktop_lib::window: certificate error for {re.escape(API)}: -202 \(the "
                   r"certificate is signed by an authority this computer does not trust; issuer: Rogue Inspection "
                   rf"CA\); https://{re.escape(API)}:{ROGUE_API_PORT}/data refused")
    assert "certificate error for qm-ca.test" not in shell.log_text()
    assert not [u for u in shell.shown_history() if "reason=certificate" in u]

    mark = shell.log_mark()
    assert shell.launch_second("--check-for-updates")[0] == 0
    shell.wait_log(r"INFO\s+quillmere_desktop_lib::updater: up to date", since=mark)
    assert ("127.0.0.1:8765", "/desktop/prod/latest.json", None) in dashboard.requests


@pytest.mark.not_on_webkit_yet("the administrator's extra certificate authorities")
def test_an_administrators_extra_authority_is_trusted_by_the_page_and_the_update_check(tls_shell, pki, servers):
    """An authority outside the system store, named in the administrator's file, is trusted by the
    page and the shell's own requests alike, in addition to the store."""
    company = Authority(pki, "Quillmere Test CA")
    dashboard = servers(DASHBOARD_PORT, *company.server("dashboard"))
    servers(API_PORT, *company.server("api"))
    servers(ROGUE_API_PORT, *Authority(pki, "Rogue Inspection CA").server("rogue-api"))
    store = trust(tls_shell, Authority(pki, "Public Root CA"))
    folder = tls_shell.env.root / "etc-xdg"
    (folder / IDENT).mkdir(parents=True)
    (folder / IDENT / "policy.json").write_text(json.dumps({"trustedCertificates": [str(company.pem)]}))
    tls_shell.env.env["XDG_CONFIG_DIRS"] = f"{folder}:{tls_shell.env.env['XDG_CONFIG_DIRS']}"
    shell = tls_shell
    shell.start()

    shell.wait_log(re.escape(f"trusted certificates: the page trusts {store}:{company.pem}"))
    dashboard_shown(shell, dashboard)
    wait_until(lambda: len(dashboard.reports()) == 2, 30, message=f"both fetches reported ({dashboard.requests})")
    assert dashboard.reports() == {"trusted": "api-ok", "rogue": "error"}
    mark = shell.log_mark()
    assert shell.launch_second("--check-for-updates")[0] == 0
    shell.wait_log(r"INFO\s+quillmere_desktop_lib::updater: up to date", since=mark)
    assert ("127.0.0.1:8765", "/desktop/prod/latest.json", None) in dashboard.requests


@pytest.mark.parametrize("case", [
    # (the certificate's problem, its issuer, the engine's number, the page's words)
    ("unknown authority", "Rogue Inspection CA", -202, "is signed by an authority this computer does not trust"),
    ("expired", "Quillmere Test CA", -201, "has expired"),
    ("another name", "Quillmere Test CA", -200, "is not valid for this name"),
], ids=lambda case: case[0])
@pytest.mark.not_on_webkit_yet("certificate errors")
def test_a_certificate_the_system_does_not_vouch_for_brings_the_start_page(a11y, tls_shell, pki, servers, case):
    problem, issuer, code, words = case
    company = Authority(pki, "Quillmere Test CA")
    if problem == "unknown authority":
        cert = Authority(pki, "Rogue Inspection CA").server("dashboard")
    elif problem == "expired":
        cert = company.server("dashboard", valid=(-60, -1))
    else:
        cert = company.server("dashboard", names=("elsewhere.test",), ips=("127.0.0.2",))
    dashboard = servers(DASHBOARD_PORT, *cert)
    trust(tls_shell, company)
    shell = tls_shell
    a11y.announce()  # the start page is read as a screen reader reads it
    shell.start()

    text = start_page_says(shell, a11y, "Can't connect securely")
    assert f"The certificate of {DASHBOARD} {words}. Issued by {issuer}." in text
    assert "Try again" in text
    shell.wait_log(rf"WARN\s+quillmere_desktop_lib::window: certificate error for {re.escape(DASHBOARD)}: {code} "
                   rf"\(the certificate {re.escape(words)}; issuer: {re.escape(issuer)}\)$")
    # Neither the window nor the start page's checks ever got an answer from it.
    assert not [u for u in shell.shown_history() if u.startswith(f"https://{DASHBOARD}")]
    assert dashboard.requests == []
    # The shell's own requests refuse it as well.
    mark = shell.log_mark()
    assert shell.launch_second("--check-for-updates")[0] == 0
    shell.wait_log(r"WARN\s+quillmere_desktop_lib::updater: update check failed", since=mark)
    assert dashboard.requests == []
    # The start page keeps checking, and keeps saying why it fails.
    shell.wait_log(rf"certificate error for {re.escape(DASHBOARD)}: {code}", since=mark, timeout=20)
    assert "Issued by" in start_page_says(shell, a11y, "Can't connect securely")


def import_client_certificate(home, authority, common_name):
    """A client certificate with its key in the test HOME's NSS database, where the engine looks."""
    _, _, cert, key = authority.issue("client", common_name, client=True)
    p12 = authority.folder / "client.p12"
    p12.write_bytes(pkcs12.serialize_key_and_certificates(
        b"agent", key, cert, None, serialization.BestAvailableEncryption(b"secret")))
    database = home / ".pki" / "nssdb"
    database.mkdir(parents=True)
    subprocess.run(["certutil", "-N", "-d", f"sql:{database}", "--empty-password"], check=True,
                   capture_output=True, timeout=30)
    subprocess.run(["pk12util", "-i", str(p12), "-d", f"sql:{database}", "-W", "secret", "-K", ""], check=True,
                   capture_output=True, timeout=30)
    return cert.fingerprint(hashes.SHA256()).hex()


@pytest.mark.not_on_webkit_yet("client certificates")
def test_a_client_certificate_goes_only_where_chosen_and_the_choice_is_remembered(tls_shell, pki, servers):
    company = Authority(pki, "Quillmere Test CA")
    clients = Authority(pki, "Quillmere Client CA")
    fingerprint = import_client_certificate(tls_shell.env.home, clients, "Alice Agent")
    # The dashboard requires a certificate of the client authority; another https host asks for one
    # too (without requiring it), and one does not ask at all.
    dashboard = servers(DASHBOARD_PORT, *company.server("dashboard"), client_ca=clients.pem, require_client=True)
    asking_api = servers(API_PORT, *company.server("api"), client_ca=clients.pem)
    quiet_api = servers(ROGUE_API_PORT, *company.server("quiet-api"))
    trust(tls_shell, company)
    shell = tls_shell
    shell.start()

    dialog = wait_until(lambda: (viewable_dialogs(shell, CLIENT_DIALOG) or [None])[0], 30,
                        message="the client certificate question")
    assert not dashboard.paths(), "nothing is sent before the user chose"
    shell.dismiss(dialog.id, "Return")  # "Send", with the one certificate offered selected
    dashboard_shown(shell, dashboard)
    wait_until(lambda: len(dashboard.reports()) == 2, 30, message=f"both fetches reported ({dashboard.requests})")
    assert dashboard.reports() == {"trusted": "api-ok", "rogue": "api-ok"}
    assert {subject for _, path, subject in dashboard.requests if path == "/"} == {"Alice Agent"}
    # Outside the dashboard's origins nobody gets it, asked or not, and nobody asks the user.
    assert [subject for _, _, subject in asking_api.requests] == [None]
    assert [subject for _, _, subject in quiet_api.requests] == [None]
    shell.wait_log(rf"client certificate for {re.escape(API)}:{API_PORT}: none sent \(1 offered\)")
    remembered = json.loads((shell.env.data_home / IDENT / "client-certificates.json").read_text())
    assert remembered == {f"{DASHBOARD}:{DASHBOARD_PORT}": fingerprint}

    shell.terminate()
    before = len(dashboard.requests)
    shell.start()
    dashboard_shown(shell, dashboard, after=before)
    shell.wait_log(rf"client certificate for {re.escape(DASHBOARD)}:{DASHBOARD_PORT}: the remembered one")
    assert {subject for _, path, subject in dashboard.requests[before:] if path == "/"} == {"Alice Agent"}
    assert not viewable_dialogs(shell, CLIENT_DIALOG)
    assert f"client certificate for {DASHBOARD}:{DASHBOARD_PORT}: asking" not in shell.log_text(run=-1)
