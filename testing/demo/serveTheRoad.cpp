/*
 * Writes the document into the road's home, prints shell commands with which other programs list,
 * sign and verify through the module, then blocks for as long as the server runs. Commands are
 * kept as lists of plain words, grouped into titled sections, and are quoted only when printed, so
 * the code that builds them need not think of the shell. The order of the sections matters,
 * because later commands read files that earlier ones write.
 */
#include "serveTheRoad.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "testing/signingroad/KeyCheck.h"

namespace {

using namespace std::chrono_literals;
using Command = std::vector<std::string>;

// The title is printed as a shell comment line above its commands, so it must stay on one line.
struct Section {
    std::string title;
    std::vector<Command> commands;
};

// The word as the shell reads it back: quoted unless it holds only characters the shell takes as
// they are.
std::string shellWord(const std::string& word) {
    const std::string plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789@%+=:,./_-";
    // An empty word must be quoted, or the shell would drop it. "=" counts as plain, so that a
    // leading NAME=value word stays unquoted and is read as an assignment.
    if (!word.empty() && word.find_first_not_of(plain) == std::string::npos) return word;
    std::string quoted = "'";
    // A single quote cannot stand inside single quotes, so each one closes the quotes, adds an
    // escaped quote and opens them again: it's becomes 'it'\''s'.
    for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The RFC 7512 URI of the card's private key.
std::string privateKeyUri(const std::string& pkcs11Id) {
    std::string id;
    // Each pair of hex digits becomes one percent-encoded byte: "0a1b" gives "%0a%1b".
    for (std::size_t i = 0; i + 1 < pkcs11Id.size(); i += 2) id += "%" + pkcs11Id.substr(i, 2);
    std::string token = DemoRoad::tokenLabel;
    // "Tavrel Token" becomes "Tavrel%20Token". Only spaces are encoded, so a label with other
    // characters reserved in a URI would need more here.
    for (std::size_t space = token.find(' '); space != std::string::npos; space = token.find(' '))
        token.replace(space, 1, "%20");
    return "pkcs11:token=" + token + ";id=" + id + ";type=private";
}

// The certificate section must stay ahead of the signing ones: it writes public-key.pem, which
// each verification reads.
std::vector<Section> sections(const std::filesystem::path& home, const std::string& pkcs11Id) {
    const std::string module = testsupport::SignatureRoad::modulePath();
    const auto file = [&home](const char* name) { return (home / name).string(); };
    const std::string document = file("document.txt");
    // The "sql:" prefix selects the SQLite format of an NSS database. Its folder has to exist
    // before certutil -N runs; serveTheRoad creates it.
    const std::string database = "sql:" + file("nssdb");
    const auto verify = [&](const char* signature, bool pss = false) {
        Command command =
            testsupport::opensslVerifyArguments(file("public-key.pem"), file(signature), document, pss);
        command.insert(command.begin(), "openssl");
        return command;
    };
    const Command pkcs11Tool{"pkcs11-tool", "--module", module};
    const auto tool = [&pkcs11Tool](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), pkcs11Tool.begin(), pkcs11Tool.end());
        return arguments;
    };
    Section signing{
        "pkcs11-tool signs the document with RSA PKCS#1 v1.5, then with RSA-PSS; openssl verifies", {}};
    // Each signature is verified right after it is made, with the pss flag of the same entry,
    // since RSA-PSS needs its own openssl options.
    for (const DemoSignature& signature : demoSignatures) {
        signing.commands.push_back(tool(signature.signArguments(pkcs11Id, document, file(signature.file))));
        signing.commands.push_back(verify(signature.file, signature.pss));
    }
    // openssl signing the document through the engine into the file, with these options.
    const auto engineSign = [&](const char* signature, const std::vector<std::string>& options) {
        // This word is an assignment, not a program. The printed line starts with HOME=..., and
        // the shell puts consecutive leading assignments into the environment of the command that
        // follows.
        Command command{"PKCS11_MODULE_PATH=" + module,
                        "openssl",
                        "dgst",
                        "-sha256",
                        "-engine",
                        "pkcs11",
                        "-keyform",
                        "engine",
                        "-sign",
                        privateKeyUri(pkcs11Id)};
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), {"-out", file(signature), document});
        return command;
    };
    return {
        {"pkcs11-tool (package opensc): the slot with its token, then the card's objects",
         {tool({"-L"}), tool({"-O"})}},
        {"The card's certificate and its public key, which openssl verifies the signatures below with",
         {tool({"--read-object", "--type", "cert", "--id", pkcs11Id, "-o", file("certificate.der")}),
          {"openssl", "x509", "-inform", "DER", "-in", file("certificate.der"), "-pubkey", "-noout", "-out",
           file("public-key.pem")}}},
        signing,
        {"OpenSSL's engine (package libengine-pkcs11-openssl), which finds the module through "
         "PKCS11_MODULE_PATH, signs with RSA PKCS#1 v1.5, then with RSA-PSS, whose salt it must be told "
         "to keep as long as the hash (rsa_pss_saltlen:digest); openssl verifies",
         {engineSign("engine.sig", {}), verify("engine.sig"),
          engineSign("engine-pss.sig",
                     {"-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:digest"}),
          verify("engine-pss.sig", true)}},
        {"ssh-keygen (package openssh-client) lists the card's key as an SSH public key",
         {{"ssh-keygen", "-D", module}}},
        {"NSS (package libnss3-tools): a database in " + file("nssdb") +
             ", the module added to it, the certificates of every token",
         {{"certutil", "-N", "-d", database, "--empty-password"},
          {"modutil", "-dbdir", database, "-add", "Quillora", "-libfile", module, "-force"},
          {"certutil", "-L", "-d", database, "-h", "all"}}},
        {"PyKCS11 (package python3-pykcs11) signs with CKM_SHA256_RSA_PKCS",
         {{"/usr/bin/python3", PYKCS11_SIGN, module, pkcs11Id, document, file("python.sig")},
          verify("python.sig")}},
    };
}

}  // namespace

// Returns only once the server has ended by itself, and then false, which main turns into exit
// status 1. The usual end is an interruption, which ends the process during the wait.
bool serveTheRoad(DemoRoad& demo, const std::string& document, std::ostream& out) {
    testsupport::SignatureRoad& road = demo.road();
    const std::filesystem::path home = road.home();
    // The temporary stream closes at the end of this statement, so the whole document is on disk
    // before any command is printed. No newline is added to it.
    std::ofstream(home / "document.txt") << document;
    std::filesystem::create_directory(home / "nssdb");

    out << "\n5. Serving until Ctrl-C. Programs load the module\n"
        << "   " << testsupport::SignatureRoad::modulePath() << "\n"
        << "   and find the server through the run file under this HOME:\n"
        << "HOME=" << home.string() << "\n"
        << "   The commands below run as printed from another terminal, in this order (the later ones\n"
        << "   use files the earlier ones write); each signature waits for the companion's approval.\n"
        << "   The server's log: " << road.server().logFile().string() << "\n";
    // Only the value is quoted: with quotes around the name too, the shell would take the word for
    // a command instead of an assignment. A home with a space gives HOME='/tmp/a b'.
    const std::string prefix = "HOME=" + shellWord(home.string());
    for (const Section& section : sections(home, demo.pkcs11Id())) {
        out << "\n# " << section.title << "\n";
        for (const Command& command : section.commands) {
            out << prefix;
            for (const std::string& word : command) out << " " << shellWord(word);
            out << "\n";
        }
    }
    out << "\nCtrl-C stops the server and the companion and removes " << road.server().directory().string()
        << ".\n";

    // An hour without an exit gives an empty result and starts the next wait. Any wait status ends
    // the loop, even 0, because the optional then holds a value: a server that ends normally
    // counts as a failure too.
    while (!road.server().waitForExit(1h)) {
    }
    std::cerr << "FAILED: the server ended\n" << road.report() << "\n";
    return false;
}
