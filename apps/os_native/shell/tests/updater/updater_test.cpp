// The updater against a loopback HTTPS server with the test CA: the manifest, the download, the
// Minisign check and the installer. Keys and signatures are made here with libsodium, from the
// file formats, so no private key is kept anywhere.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "json/text_source.hpp"
#include "torvik/shell/minisign.hpp"
#include "torvik/shell/updater.hpp"

namespace {

namespace fs = std::filesystem;
namespace up = torvik::shell::updater;
namespace ms = torvik::shell::minisign;

// A file that can't be opened gives an empty string rather than an error, so a missing
// installed.bin shows up as a failed comparison with the expected bytes.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string b64(std::string_view bytes) {
  // libsodium's length macro counts the terminating NUL, so the buffer starts one character too
  // long and is trimmed after the encoding. One byte 'x' needs 5 here and ends as the 4 characters
  // "eA==". The chosen variant has the standard alphabet with padding.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// The explicit length keeps zero bytes inside ids, keys and signatures; building the string from
// the pointer alone would stop at the first one.
std::string bytes_of(const unsigned char* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// A signing key as the release build holds it.
struct TestKey {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // Random and not derived from the key pair, so a test can copy one key's id onto another and
  // reach the signature check with the wrong key.
  unsigned char id[8];

  TestKey() {
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
  }
  // sodium_memzero is used because a plain memset of memory about to go away may be optimised out.
  ~TestKey() { sodium_memzero(sk, sizeof sk); }

  // The key file: its comment names the id as the little-endian number in upper-case hex.
  [[nodiscard]] std::string key_file() const {
    char hex[17];
    for (int i = 0; i < 8; ++i) {
      // Walks the id from its last byte to its first, so the id 01 00 00 00 00 00 00 00 is printed
      // as 0000000000000001. Each call writes two digits and a NUL, hence the size 3; the next
      // call overwrites that NUL, and the last one lands in hex[16].
      std::snprintf(hex + 2 * i, 3, "%02X", id[7 - i]);
    }
    // The second line encodes 2 + 8 + 32 = 42 bytes: the algorithm mark, the id and the public
    // key. This is the length that the "key line cut" case expects to be told about.
    return std::string("untrusted comment: minisign public key ") + hex + "\n" +
           b64("Ed" + bytes_of(id, 8) + bytes_of(pk, 32)) + "\n";
  }
  // The setting holds the complete two-line key file encoded once more, so the Base64 key line is
  // wrapped in a second layer of Base64.
  [[nodiscard]] std::string pubkey_setting() const { return b64(key_file()); }

  // Builds a four-line signature file around two signatures: one over the data (or its digest) and
  // one that ties the trusted comment to it. The result is plain text; callers wrap it with b64
  // before it goes into a manifest. With prehashed false the data itself is signed and the mark is
  // "Ed" instead of "ED", so both formats can be tried with the same key.
  [[nodiscard]] std::string sign(std::string_view data, const std::string& trusted, bool prehashed = true) const {
    unsigned char sig[64];
    if (prehashed) {
      unsigned char digest[64];
      // With no key and a 64-byte output this is BLAKE2b-512, and the detached signature then
      // covers these 64 bytes instead of the whole file.
      crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         nullptr, 0);
      crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
    }
    // The second signature covers the first one followed by the comment. An edited comment can
    // therefore be refused without having the file, which is what lets the check reject a release
    // before any download.
    const std::string global_msg = bytes_of(sig, 64) + trusted;
    unsigned char global[64];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                         global_msg.size(), sk);
    // The signature line encodes 2 + 8 + 64 = 74 bytes. The first comment line is covered by
    // neither signature; the trusted comment is covered by the second.
    return "untrusted comment: signature from minisign secret key\n" +
           b64(std::string(prehashed ? "ED" : "Ed") + bytes_of(id, 8) + bytes_of(sig, 64)) + "\ntrusted comment: " +
           trusted + "\n" + b64(bytes_of(global, 64)) + "\n";
  }
};

struct Pki {
  fs::path ca, cert, key;
};

const Pki& pki() {
  // A function-local static, so the certificates are made once per process, on first use, and
  // shared by the tests after that. A failing command is reported as a test failure but the paths
  // are still returned.
  static const Pki p = [] {
    const fs::path dir = fs::path(TORVIK_TEST_OUTPUT_DIR) / "updater-pki";
    const std::string cmd = std::string(TORVIK_MAKE_CARD_PKI) + " " + dir.string() + " > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return Pki{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  }();
  return p;
}

// Serves one manifest and one file over HTTPS from a background thread. The handlers run on the
// server's threads while the test calls serve(), so the two strings are guarded by m_ and the
// download count is atomic. Tests use that count to prove that a refused release was never
// fetched.
class UpdateServer {
 public:
  UpdateServer() : server_(pki().cert.c_str(), pki().key.c_str()) {
    server_.Get("/torvik-updates/desktop/releases/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(m_);
      res.set_content(manifest_, "application/json");
    });
    server_.Get("/files/torvik-setup.bin", [this](const httplib::Request&, httplib::Response& res) {
      // Counted on entry, so a request for the file shows in downloads() even if the client drops
      // the answer.
      ++downloads_;
      std::lock_guard lock(m_);
      res.set_content(file_, "application/octet-stream");
    });
    // The port is chosen by the system and known before the listening thread starts, so tests
    // running side by side don't collide and base() has its final value once the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits until the accept loop runs, so a test's first request can't come too early and the
    // destructor has a running server to stop.
    while (!server_.is_running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~UpdateServer() {
    // stop() makes listen_after_bind return; without it the join would wait forever. Both happen
    // before the members used by the handlers are destroyed.
    server_.stop();
    thread_.join();
  }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // Replaces both strings under one lock, so a test can move to its next case on the same server
  // and port. The download count is left as it is.
  void serve(std::string manifest, std::string file) {
    std::lock_guard lock(m_);
    manifest_ = std::move(manifest);
    file_ = std::move(file);
  }
  [[nodiscard]] std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] std::string endpoint() const { return base() + "/torvik-updates/desktop/releases/latest.json"; }
  [[nodiscard]] int downloads() const { return downloads_.load(); }

 private:
  httplib::SSLServer server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex m_;
  std::string manifest_;
  std::string file_;
  std::atomic<int> downloads_{0};
};

// The trusted comment the release signing writes: Minisign's own fields and the release's version.
std::string trusted(const std::string& version) {
  // Fields are separated by tabs and the version comes last. Tests append to this text, or rewrite
  // part of it, to get comments with two versions or a forged one.
  return "timestamp:1740823200\tfile:torvik-setup.bin\tversion:" + version;
}

// The arguments are pasted into the JSON without escaping, so they must hold no quotes or
// backslashes; versions, URLs and Base64 text meet that. The Windows entry comes first with a host
// that can't resolve and a dummy signature, so an updater that took the wrong platform's entry
// would fail.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
  return R"({"version":")" + version + R"(","notes":"Faster receipts","pub_date":"2025-03-01T10:00:00Z",)" +
         R"("platforms":{"windows-x86_64":{"url":"https://example.invalid/x.msi","signature":"eA=="},)" +
         R"("linux-x86_64":{"url":")" + url + R"(","signature":")" + signature + R"("}}})";
}

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 1 when the library is already initialised, as it is from the second test
    // in a process on, so only a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    std::string tmpl = (fs::temp_directory_path() / "torvik-updater-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, which is why it gets the
    // string's own buffer and root_ is set only afterwards.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    // Made up front because staging_empty() throws if the folder doesn't exist.
    fs::create_directories(root_ / "staging");
    // The fake installer: keeps a copy of what it was given.
    installer_ = root_ / "fake-installer.sh";
    // The stream is a temporary, so the script is flushed and closed at the end of this statement,
    // before anything can try to run it.
    std::ofstream(installer_) << "#!/bin/sh\ncp \"$1\" \"" << (root_ / "installed.bin").string() << "\"\n";
    // Adds the execute permission, without which the script could not be started as a program.
    fs::permissions(installer_, fs::perms::owner_all);
    file_ = "MZ\x90\x00 torvik installer 0.5.35 " + std::string(100000, 'x');
    // A zero byte in the middle makes the comparison fail if the content is handled as a C string
    // anywhere between the server and the installed copy.
    file_[5000] = '\0';
  }
  void TearDown() override { fs::remove_all(root_); }

  // A working setup in which only the key is left to the caller. The running version is 0.5.34, so
  // the 0.5.35 used in most tests counts as newer; the other fields point at this test's own
  // server, CA and folders.
  up::UpdaterOptions options(const std::string& pubkey) {
    up::UpdaterOptions o;
    o.endpoint = server_.endpoint();
    o.pubkey = pubkey;
    o.current_version = "0.5.34";
    o.platform = "linux-x86_64";
    o.ca_bundle = pki().ca.string();
    o.connect_timeout = std::chrono::milliseconds(5000);
    o.staging_root = root_ / "staging";
    o.installer = up::program_installer(installer_);
    return o;
  }
  [[nodiscard]] std::string file_url() const { return server_.base() + "/files/torvik-setup.bin"; }
  [[nodiscard]] bool installed() const { return fs::exists(root_ / "installed.bin"); }
  [[nodiscard]] bool staging_empty() const { return fs::is_empty(root_ / "staging"); }

  // Check, then download and install; the error text of whichever failed.
  std::string install(const up::UpdaterOptions& o) {
    up::Updater updater(o);
    auto found = updater.check();
    if (!found) {
      return "check: " + found.error();
    }
    // The check has two layers: the outer result is an error or an answer, and the answer is empty
    // when there is nothing newer. The release itself is therefore two dereferences away.
    if (!*found) {
      return "no update";
    }
    auto done = updater.download_and_install(**found);
    return done ? "installed" : done.error();
  }

  // googletest builds a new fixture for each test, so every test has its own server with a
  // download count starting at 0, and its own key.
  UpdateServer server_;
  fs::path root_;
  fs::path installer_;
  std::string file_;
  TestKey key_;
};

TEST_F(Updater, GoodSignaturesRunTheInstallerWithTheVerifiedFile) {
  for (const bool prehashed : {true, false}) {
    // Clears the first round's copy, so the second format can't pass on a file left by the first.
    fs::remove(root_ / "installed.bin");
    const std::string sig = key_.sign(file_, trusted("0.5.35"), prehashed);
    server_.serve(manifest("0.5.35", file_url(), b64(sig)), file_);
    EXPECT_EQ(install(options(key_.pubkey_setting())), "installed") << prehashed;
    ASSERT_TRUE(installed());
    EXPECT_EQ(read_file(root_ / "installed.bin"), file_);
  }
  // The verified file sits in a folder only this user can enter.
  ASSERT_FALSE(staging_empty());
  for (const auto& entry : fs::directory_iterator(root_ / "staging")) {
    struct stat st {};
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    // The mask drops the file-type bits that stat also reports: a folder with mode 040700 compares
    // as 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700U);
  }
}

TEST_F(Updater, RefusedSignaturesRunNothing) {
  const std::string comment = trusted("0.5.35");
  const std::string good = key_.sign(file_, comment);
  TestKey other;
  std::string other_id = other.sign(file_, comment);  // another key and another id
  // The same id, but signed by another key.
  std::memcpy(other.id, key_.id, 8);
  const std::string same_id_other_key = other.sign(file_, comment);
  std::string flipped = file_;
  // Flips one bit and keeps the length, so nothing but the signature over the content can notice
  // it. The manifest and signature stay valid, which is why this case alone gets as far as the
  // download.
  flipped[777] ^= 0x01;
  std::string altered_comment = good;
  // The new timestamp has the same length and the version field is untouched, so the refusal can
  // come only from the signature over the comment.
  altered_comment.replace(altered_comment.find("1740823200"), 10, "1740823201");
  std::string short_line = good;
  // Cuts 4 Base64 characters, starting at the fifth of the signature line. That is one whole
  // group, so the rest still decodes, but to 74 - 3 = 71 bytes, and the length check is reached
  // instead of the Base64 error.
  short_line.erase(short_line.find('\n') + 5, 4);

  struct Case {
    const char* name;
    std::string pubkey;
    std::string signature;  // the manifest's field
    std::string served;
    std::string error;
  };
  // Two inputs below are cut by position. For three lines, rfind starts before the final newline,
  // finds the one ahead of the last line and keeps everything up to it. For the cut key, the last
  // 5 characters of the key file are the newline and 4 Base64 characters, so 42 bytes become 39.
  const std::string pubkey = key_.pubkey_setting();
  // All but the changed file are refused by the check already, since it reads the signed version.
  const std::vector<Case> cases = {
      {"file changed", pubkey, b64(good), flipped, "The signature verification failed"},
      {"another key id", pubkey, b64(other_id), file_,
       "check: The signature was created with a different key than the one provided"},
      {"same id, another key", pubkey, b64(same_id_other_key), file_, "check: The signature verification failed"},
      {"trusted comment altered", pubkey, b64(altered_comment), file_, "check: The signature verification failed"},
      {"signature not Base64", pubkey, "not base64!", file_,
       "check: The signature verification failed: the signature is not Base64: invalid length 11"},
      {"signature line cut", pubkey, b64(short_line), file_,
       "check: The signature verification failed: the signature line has 71 bytes, expected 74"},
      {"signature of three lines", pubkey, b64(good.substr(0, good.rfind('\n', good.size() - 2) + 1)), file_,
       "check: The signature verification failed: a signature file has 4 lines, this one 3"},
      {"key not Base64", "@@@@", b64(good), file_,
       "check: the updater's public key is not valid: the key is not Base64: invalid symbol at offset 0"},
      {"key line cut", b64(key_.key_file().substr(0, key_.key_file().size() - 5) + "\n"), b64(good), file_,
       "check: the updater's public key is not valid: the key line has 39 bytes, expected 42"},
      {"key of one line", b64("untrusted comment: minisign public key 00\n"), b64(good), file_,
       "check: the updater's public key is not valid: a key file has 2 lines, this one 1"},
  };
  for (const auto& c : cases) {
    server_.serve(manifest("0.5.35", file_url(), c.signature), c.served);
    // The full text is compared, so a case refused for another reason, or at another stage, fails
    // too.
    EXPECT_EQ(install(options(c.pubkey)), c.error) << c.name;
    EXPECT_FALSE(installed()) << c.name;
    // Holds for the changed file as well: it is downloaded, but after the failed verification
    // nothing may remain in staging.
    EXPECT_TRUE(staging_empty()) << c.name;
  }
}

TEST_F(Updater, MalformedKeyOrSignatureFetchesNothing) {
  server_.serve(manifest("0.5.35", file_url(), "broken"), file_);
  // Only the middle of the message is searched for, since install() puts "check: " before it and
  // the reason follows it.
  EXPECT_NE(install(options(key_.pubkey_setting())).find("The signature verification failed: "), std::string::npos);
  EXPECT_EQ(server_.downloads(), 0);
}

TEST_F(Updater, PlainHttpDownloadIsRefused) {
  const std::string http_url = "http://127.0.0.1:1/files/torvik-setup.bin";
  // The signature is good and the version newer, so the scheme is the only ground for refusal. The
  // expected error has no "check: " prefix: the release passes the check and is stopped when the
  // download is asked for.
  server_.serve(manifest("0.5.35", http_url, b64(key_.sign(file_, trusted("0.5.35")))), file_);
  EXPECT_EQ(install(options(key_.pubkey_setting())),
            "the update's download URL must use https: http://127.0.0.1:1/files/torvik-setup.bin");
  EXPECT_FALSE(installed());
}

TEST_F(Updater, OnlyAStrictlyNewerVersionIsOffered) {
  struct Case {
    std::string remote;
    bool offered;
  };
  // Versions compare by number, not as text: 0.5.9 is older than 0.5.34 and 0.5.100 is newer. A
  // pre-release ranks below its release, so 0.5.34-rc.1 is not offered, while 1.0.0-alpha still
  // beats 0.5.34. A leading v is accepted, which makes v0.5.34 equal to the running version.
  const std::vector<Case> cases = {
      {"0.5.34", false}, {"0.5.9", false},  {"0.4.99", false},      {"0.5.34-rc.1", false}, {"v0.5.34", false},
      {"0.5.35", true},  {"0.5.100", true}, {"1.0.0-alpha", true}, {"0.5.35+build.7", true},
  };
  for (const auto& c : cases) {
    // The signed comment uses the manifest's exact spelling, so no case fails on a mismatch and
    // only the comparison with 0.5.34 decides.
    server_.serve(manifest(c.remote, file_url(), b64(key_.sign(file_, trusted(c.remote)))), file_);
    up::Updater updater(options(key_.pubkey_setting()));
    auto found = updater.check();
    ASSERT_TRUE(found.has_value()) << c.remote << ": " << found.error();
    EXPECT_EQ(found->has_value(), c.offered) << c.remote;
    if (*found) {
      EXPECT_EQ((*found)->version, c.remote);
      EXPECT_EQ((*found)->body, std::optional<std::string>("Faster receipts"));
      EXPECT_EQ((*found)->date, std::optional<std::string>("2025-03-01T10:00:00Z"));
      EXPECT_EQ((*found)->url, file_url());
    }
  }
  // Checking alone must not fetch the file, not even for the versions that were offered.
  EXPECT_EQ(server_.downloads(), 0);
}

// The manifest is unsigned: only the version in the signed trusted comment counts, and it must be
// the manifest's own.
TEST_F(Updater, OnlyTheSignedVersionIsInstalledAndOnlyWhenTheManifestNamesIt) {
  const std::string old_sig = key_.sign(file_, trusted("0.5.30"));  // a real release, older than the running one
  std::string forged = old_sig;                                     // its comment rewritten, not re-signed
  // Replaces 14 characters with 13, so this comment gets shorter, while the next forgery keeps its
  // length. Both must fail on the signature over the comment.
  forged.replace(forged.find("version:0.5.30"), 14, "version:0.6.0");
  std::string forged_same_length = old_sig;
  forged_same_length.replace(forged_same_length.find("version:0.5.30"), 14, "version:0.5.39");
  struct Case {
    const char* name;
    std::string version;    // the manifest's
    std::string signature;  // the signature file
    std::string result;
  };
  // The manifest's version is matched to the signed one as text: v0.5.35 is refused against 0.5.35
  // although both name the same release. The altered comments must be refused as bad signatures,
  // so a forged version is never reported as if it had been signed.
  const std::vector<Case> cases = {
      {"older signed installer offered as newer", "0.6.0", old_sig,
       "check: the release manifest's version 0.6.0 is not the signed version 0.5.30"},
      {"older signed installer under its own version", "0.5.30", old_sig, "no update"},
      {"manifest names a newer version than signed", "0.5.36", key_.sign(file_, trusted("0.5.35")),
       "check: the release manifest's version 0.5.36 is not the signed version 0.5.35"},
      {"another spelling of the signed version", "v0.5.35", key_.sign(file_, trusted("0.5.35")),
       "check: the release manifest's version v0.5.35 is not the signed version 0.5.35"},
      {"trusted comment altered", "0.5.39", forged_same_length, "check: The signature verification failed"},
      {"trusted comment altered to another length", "0.6.0", forged, "check: The signature verification failed"},
      {"no version signed", "0.5.35", key_.sign(file_, "timestamp:1740823200\tfile:torvik-setup.bin"),
       "check: the signature's trusted comment names no version"},
      {"an empty version signed", "0.5.35", key_.sign(file_, "timestamp:1740823200\tversion:"),
       "check: the signature's trusted comment names no version"},
      {"two versions signed", "0.5.35", key_.sign(file_, trusted("0.5.35") + "\tversion:0.6.0"),
       "check: the signature's trusted comment names more than one version"},
      {"the newer signed version", "0.5.35", key_.sign(file_, trusted("0.5.35")), "installed"},
  };
  for (const auto& c : cases) {
    fs::remove(root_ / "installed.bin");
    // The server counts over all cases in the loop, so each case compares with the count at its
    // start.
    const int downloads = server_.downloads();
    server_.serve(manifest(c.version, file_url(), b64(c.signature)), file_);
    EXPECT_EQ(install(options(key_.pubkey_setting())), c.result) << c.name;
    EXPECT_EQ(installed(), c.result == "installed") << c.name;
    EXPECT_EQ(server_.downloads() - downloads, c.result == "installed" ? 1 : 0) << c.name;
  }
}

// A release that did not come through the check (or a stale handle) is checked again before any fetch.
TEST_F(Updater, DownloadChecksTheSignedVersionBeforeFetching) {
  // check() is never called on this updater, so it can't rely on an earlier answer and must verify
  // each hand-made release itself.
  up::Updater updater(options(key_.pubkey_setting()));
  struct Case {
    std::string version;
    std::string comment;
    std::string error;
  };
  // In the first case the signed 0.5.30 is also older than the running 0.5.34, yet the mismatch is
  // what gets reported, so that comparison comes first. The second case shows that an equal
  // version is refused like an older one.
  const std::vector<Case> cases = {
      {"0.6.0", trusted("0.5.30"), "the release manifest's version 0.6.0 is not the signed version 0.5.30"},
      {"0.5.34", trusted("0.5.34"), "the signed version 0.5.34 is not newer than the running version 0.5.34"},
      {"0.5.30", trusted("0.5.30"), "the signed version 0.5.30 is not newer than the running version 0.5.34"},
  };
  for (const auto& c : cases) {
    up::Release release;
    release.version = c.version;
    // A URL that works, so a fetch made too early would succeed and show in the download count.
    release.url = file_url();
    release.signature = b64(key_.sign(file_, c.comment));
    auto done = updater.download_and_install(release);
    ASSERT_FALSE(done.has_value()) << c.version;
    EXPECT_EQ(done.error(), c.error);
  }
  EXPECT_EQ(server_.downloads(), 0);
  EXPECT_FALSE(installed());
  EXPECT_TRUE(staging_empty());
}

TEST(SignedVersion, FieldsOfTheTrustedComment) {
  // Only a tab separates fields, and a field must begin with "version:". Thus "file:version:0.9.0"
  // is a file field, and a version after a space belongs to the timestamp field. Two version
  // fields are refused even when they agree.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"version:0.5.35", "0.5.35"},
      {"timestamp:1740823200\tfile:torvik-setup-0.5.35.msi\tversion:0.5.35", "0.5.35"},
      {"version:0.5.35\ttimestamp:1", "0.5.35"},
      {"timestamp:1\tfile:version:0.9.0", "error: the signature's trusted comment names no version"},
      {"timestamp:1 version:0.9.0", "error: the signature's trusted comment names no version"},
      {"", "error: the signature's trusted comment names no version"},
      {"version:1.0.0\tversion:1.0.0", "error: the signature's trusted comment names more than one version"},
  };
  for (const auto& [comment, expected] : cases) {
    auto v = up::signed_version(comment);
    EXPECT_EQ(v ? *v : "error: " + v.error(), expected) << comment;
  }
}

TEST_F(Updater, ManifestProblemsAreCheckErrors) {
  // Each manifest gets further than the one before in some respect: a version that doesn't parse
  // or is absent, then a valid version without this platform, then the platform without its
  // signature.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"version":"0.5.x"})", "the release manifest's version is not valid: invalid version `0.5.x`"},
      {R"({"notes":"n"})", "the release manifest has no version text"},
      {R"({"version":"0.6.0","platforms":{}})", "the release manifest has no download for the platform `linux-x86_64`"},
      {R"({"version":"0.6.0","platforms":{"linux-x86_64":{"url":"https://h/x"}}})",
       "the release manifest's entry for `linux-x86_64` is not valid: missing field `signature`"},
  };
  for (const auto& [text, error] : cases) {
    server_.serve(text, file_);
    up::Updater updater(options(key_.pubkey_setting()));
    auto found = updater.check();
    ASSERT_FALSE(found.has_value()) << text;
    EXPECT_EQ(found.error(), error);
  }
  server_.serve("not json", file_);
  up::Updater updater(options(key_.pubkey_setting()));
  auto found = updater.check();
  ASSERT_FALSE(found.has_value());
  // Only the start is compared, because the rest is the JSON parser's own wording.
  EXPECT_TRUE(found.error().starts_with("the release manifest is not valid JSON: ")) << found.error();
}

TEST_F(Updater, UnreachableServerGivesTheOfflineText) {
  // A port nobody listens on: bound, then closed.
  int port = 0;
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // The zeroed address leaves the port at 0, which asks the system for a free one; getsockname
    // then tells which it was. Once the socket is closed, a connection to that port is refused at
    // once instead of timing out.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port = ntohs(addr.sin_port);
    ::close(fd);
  }
  up::UpdaterOptions o = options(key_.pubkey_setting());
  o.endpoint = "https://127.0.0.1:" + std::to_string(port) + "/torvik-updates/desktop/releases/latest.json";
  up::Updater updater(o);
  auto found = updater.check();
  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(found.error().starts_with("error sending request for url (" + o.endpoint +
                                        "): error trying to connect: connection refused"))
      << found.error();

  // The .invalid top-level domain is reserved and never resolves, so this reaches the name lookup
  // error without depending on a real host.
  o.endpoint = "https://torvik-updates.invalid/torvik-updates/desktop/releases/latest.json";
  auto unresolved = up::Updater(o).check();
  ASSERT_FALSE(unresolved.has_value());
  EXPECT_TRUE(unresolved.error().starts_with("error sending request for url (" + o.endpoint +
                                             "): error trying to connect: dns error: "))
      << unresolved.error();

  // A server whose certificate is not from a trusted root is no update server either.
  o = options(key_.pubkey_setting());
  // options() has put the endpoint back to the running server, so the connection itself works and
  // only the certificate check can fail.
  o.ca_bundle = (fs::path(TORVIK_TEST_OUTPUT_DIR) / "updater-pki" / "untrusted.pem").string();
  auto untrusted = up::Updater(o).check();
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_TRUE(untrusted.error().starts_with("error sending request for url (" + o.endpoint + "): ")) << untrusted.error();
}

// The plugin's commands as the page calls them.
up::Result<std::string> call(const torvik::app::Plugin& plugin, const std::string& command, const std::string& args) {
  std::promise<torvik::app::CommandResult> answer;
  auto future = answer.get_future();
  const torvik::app::CommandHandler* h = plugin.commands.find(command);
  if (h == nullptr) {
    return tl::unexpected("no command " + command);
  }
  // args must be valid JSON, since the parsed value is used without a test.
  auto parsed = lpfr::json::parse(args);
  (*h)(*parsed, torvik::app::CallContext{},
       torvik::app::Reply([&answer](torvik::app::CommandResult r) { answer.set_value(std::move(r)); }));
  return future.get();
}

TEST_F(Updater, PluginCheckAndDownloadAndInstall) {
  const std::string sig = b64(key_.sign(file_, trusted("0.5.35")));
  server_.serve(manifest("0.5.35", file_url(), sig), file_);
  // One plugin object serves all the calls below: the handle given out by its check is what its
  // download_and_install looks up.
  const torvik::app::Plugin plugin = up::updater_plugin(options(key_.pubkey_setting()));
  EXPECT_EQ(plugin.name, "updater");
  EXPECT_EQ(plugin.commands.names(), (std::vector<std::string>{"check", "download", "download_and_install", "install"}));

  auto checked = call(plugin, "check", "{}");
  ASSERT_TRUE(checked.has_value()) << checked.error();
  // rawJson is the parsed manifest written out again, not the served text: its keys come out in
  // alphabetical order, while the server sent the version first.
  EXPECT_EQ(*checked, R"({"rid":1,"currentVersion":"0.5.34","version":"0.5.35","date":"2025-03-01T10:00:00Z",)"
                      R"("body":"Faster receipts","rawJson":{"notes":"Faster receipts","platforms":{"linux-x86_64":)"
                      R"({"signature":")" + sig + R"(","url":")" + file_url() +
                          R"("},"windows-x86_64":{"signature":"eA==","url":"https://example.invalid/x.msi"}},)"
                          R"("pub_date":"2025-03-01T10:00:00Z","version":"0.5.35"}})");

  EXPECT_EQ(call(plugin, "download_and_install", R"({"onEvent":"__CHANNEL__:7"})"),
            up::Result<std::string>(tl::unexpected(
                std::string("command download_and_install missing required key rid"))));
  // No check has given out the handle 9, so this is refused by the lookup, before any release is
  // involved.
  EXPECT_EQ(call(plugin, "download_and_install", R"({"rid":9,"onEvent":"__CHANNEL__:7"})"),
            up::Result<std::string>(tl::unexpected(std::string("no pending update with the handle 9"))));
  EXPECT_FALSE(installed());
  // The handle 1 comes from the check above. A command without a result of its own answers with
  // the JSON text null.
  EXPECT_EQ(call(plugin, "download_and_install", R"({"rid":1,"onEvent":"__CHANNEL__:7"})"),
            up::Result<std::string>("null"));
  EXPECT_EQ(read_file(root_ / "installed.bin"), file_);

  // Nothing newer: null.
  server_.serve(manifest("0.5.34", file_url(), sig), file_);
  // The signature still names 0.5.35, yet the answer is null and not a mismatch error: a manifest
  // version that isn't newer ends the check before the signed version is compared.
  EXPECT_EQ(call(plugin, "check", "{}"), up::Result<std::string>("null"));
}

}  // namespace
