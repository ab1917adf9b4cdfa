/*
 * Runs a Python child process that serves a temporary folder over HTTPS and plain HTTP on loopback
 * ports. start() lays out the folder, has openssl make a certificate, writes the script, launches
 * it and polls for a file holding both port numbers. That file is the child's only channel back,
 * so the addresses are usable only after start() has returned true. stop() ends the child before
 * removing the folder it serves from.
 */
#include "support/LocalHttpsServer.h"

#include <unistd.h>

namespace
{
bool run (const juce::StringArray& command)
{
    // No output streams are asked for, so nothing has to be read while waiting. Failing to start,
    // running past 30 s and a non-zero exit code all give false.
    juce::ChildProcess process;
    return process.start (command, 0) && process.waitForProcessToFinish (30000)
        && process.getExitCode() == 0;
}

// Serves the folder; "/stall" sends one byte of its body, then waits; a "redirect" file redirects the
// version path. Ends itself when its parent process goes away.
constexpr const char* serverScript = R"(import http.server, os, ssl, sys, threading, time

root, cert, key, port_file = sys.argv[1:5]
parent = os.getppid()

class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=root, **kwargs)

    def do_GET(self):
        if self.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"{")
            self.wfile.flush()
            time.sleep(20)
            return
        redirect = os.path.join(root, "redirect")
        if self.path == "/api/amalgora/version.json" and os.path.exists(redirect):
            with open(redirect) as f:
                target = f.read().strip()
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()

    def log_message(self, *args):
        pass

secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
secure.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
secure.socket = context.wrap_socket(secure.socket, server_side=True)
plain = http.server.HTTPServer(("127.0.0.1", 0), Handler)

def stop_when_orphaned():
    deadline = time.monotonic() + 300
    while os.getppid() == parent and time.monotonic() < deadline:
        time.sleep(0.2)
    os._exit(0)

threading.Thread(target=stop_when_orphaned, daemon=True).start()
threading.Thread(target=plain.serve_forever, daemon=True).start()
with open(port_file + ".tmp", "w") as f:
    f.write("%d %d" % (secure.server_address[1], plain.server_address[1]))
os.rename(port_file + ".tmp", port_file)
secure.serve_forever()
)";

} // namespace

bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    // The condition is tried before the clock is read, so one that already holds gives true even
    // with a timeout of 0.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        juce::Thread::sleep (5);
    }

    return true;
}


bool LocalHttpsServer::start()
{
    // getNonexistentChildFile only picks a free name; createDirectory below makes the folder
    // together with its parents.
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
               .getNonexistentChildFile ("amalgora-update-server-" + juce::String (::getpid()), "", false);
    folder.getChildFile ("www/api/amalgora").createDirectory();

    // The address stands in subjectAltName because clients check an IP address against that entry.
    // -nodes leaves the key unencrypted, so the script can load it without a passphrase.
    if (! run ({ "openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                 "-keyout", key().getFullPathName(), "-out", certificate().getFullPathName() }))
        return false;

    const auto script = folder.getChildFile ("server.py");
    script.replaceWithText (serverScript);
    const auto portFile = folder.getChildFile ("ports");

    if (! server.start (juce::StringArray { "/usr/bin/python3", script.getFullPathName(),
                                            folder.getChildFile ("www").getFullPathName(),
                                            certificate().getFullPathName(), key().getFullPathName(),
                                            portFile.getFullPathName() },
                        0))
        return false;

    // The script writes the ports under a ".tmp" name and then renames the file, so once it exists
    // it is complete.
    if (! waitUntil ([&] { return portFile.existsAsFile(); }, 15000))
        return false;

    // "40123 40124" gives securePort 40123 and plainPort 40124. A missing or non-numeric token
    // reads as 0, which makes start() fail.
    const auto ports = juce::StringArray::fromTokens (portFile.loadFileAsString(), " ", "");
    securePort = ports[0].getIntValue();
    plainPort = ports[1].getIntValue();
    return securePort > 0 && plainPort > 0;
}

void LocalHttpsServer::stop()
{
    if (server.isRunning())
        server.kill();

    folder.deleteRecursively();
}

