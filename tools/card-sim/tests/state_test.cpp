// The state file: what survives a restart, how it is written, and what a damaged file does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "state.hpp"

namespace cardsim {
namespace {

namespace fs = std::filesystem;

// Each test works in its own directory, named from the process id and the test name, so tests
// running side by side do not share a state file. SetUp only names card.state and never creates
// it, so a test starts with the file absent.
class StateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("card-sim-state-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "card.state").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string read_file() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(StateFileTest, AbsentFileMeansAFreshCard) {
  auto loaded = load_state(path_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // The result has two layers: the outer one says whether loading worked, the inner one whether
  // there was a file. Absence is therefore a success with an empty inner value, not an error.
  EXPECT_FALSE(loaded->has_value());
}

TEST_F(StateFileTest, EverythingTheCardCountsSurvivesSaveAndLoad) {
  auto fresh = factory_state();
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  CardState s = *fresh;
  // The salt goes in before the hash, because pin_hash is computed from it.
  s.pin_salt = {1, 2, 3};
  s.pin_hash = pin_hash(s.pin_salt, "8024");
  s.tries_left = 1;
  s.max_tries = 5;
  // This is the largest sum the file may hold: DamagedFilesAreRefusedWithTheLine shows that one
  // more, 72057594037927936, is refused.
  s.sum = 72057594037927935ULL;  // 2^56 - 1
  s.limit = 0;
  s.version = {4, 0, 4294967295u};
  s.subject.organization = "Prodavnica Test d.o.o.";  // blanks inside a value
  s.total_counter = 4294967295u;
  s.type_counters = {7, 9};
  s.custom_certificate = true;
  s.last_answer = {0xAB, 0xCD};
  s.internal_data_len = 512;
  s.audit_data = {0x01, 0x02, 0x03};
  s.custom_audit_data = true;
  ASSERT_TRUE(save_state(path_, s));

  auto loaded = load_state(path_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  ASSERT_TRUE(loaded->has_value());
  const CardState& l = **loaded;
  EXPECT_EQ(l.pin_hash, s.pin_hash);
  EXPECT_EQ(l.pin_salt, s.pin_salt);
  EXPECT_EQ(l.tries_left, 1);
  EXPECT_EQ(l.max_tries, 5);
  EXPECT_EQ(l.sum, s.sum);
  EXPECT_EQ(l.limit, 0u);
  EXPECT_EQ(l.version, s.version);
  EXPECT_EQ(l.subject.organization, "Prodavnica Test d.o.o.");
  // The uid, the keys and the certificate keep what factory_state gave them, so they are compared
  // with s rather than with literals.
  EXPECT_EQ(l.subject.uid, s.subject.uid);
  EXPECT_EQ(l.total_counter, 4294967295u);
  EXPECT_EQ(l.type_counters, s.type_counters);
  EXPECT_EQ(l.card_key, s.card_key);
  EXPECT_EQ(l.taxcore_key, s.taxcore_key);
  EXPECT_EQ(l.certificate, s.certificate);
  EXPECT_TRUE(l.custom_certificate);
  EXPECT_EQ(l.last_answer, s.last_answer);
  EXPECT_EQ(l.internal_data_len, 512);
  EXPECT_EQ(l.audit_data, s.audit_data);
  EXPECT_TRUE(l.custom_audit_data);
}

TEST_F(StateFileTest, ThePinIsNotInTheFileAndNoTemporaryIsLeft) {
  auto s = factory_state();
  ASSERT_TRUE(s.has_value());
  s->pin_hash = pin_hash(s->pin_salt, "8024");
  ASSERT_TRUE(save_state(path_, *s));
  const std::string text = read_file();
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The value is what follows the first blank, so "tries_left 3" gives "3". In a line without a
    // blank, find returns npos, npos + 1 wraps to 0, and the whole line is compared.
    EXPECT_NE(line.substr(line.find(' ') + 1), "8024") << line;
  }
  // The PIN shows only in its hash: the same card with another PIN differs in that line alone, and
  // the line holds neither PIN nor its ASCII codes in hexadecimal. (The certificate's validity times
  // are digits too, so a search of the whole file for the PIN's codes matches them on some dates.)
  s->pin_hash = pin_hash(s->pin_salt, "1357");
  // This save replaces the file at the same path; text still holds the first version for the
  // comparison.
  ASSERT_TRUE(save_state(path_, *s));
  std::istringstream first(text), second(read_file());
  int differing = 0;
  for (std::string a, b; std::getline(first, a) && std::getline(second, b);) {
    if (a == b) {
      continue;
    }
    ++differing;
    // rfind with position 0 can match only at the start of the line, so a result of 0 means that
    // the line begins with the key.
    EXPECT_EQ(a.rfind("pin_hash ", 0), 0u) << a;
    for (const std::string& clear : {std::string("8024"), std::string("38303234")}) {
      EXPECT_EQ(a.find(clear), std::string::npos) << a;
    }
  }
  EXPECT_EQ(differing, 1);
  EXPECT_EQ(text.rfind("torvik-card-sim-state 1\n", 0), 0u);
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::others_read, fs::perms::none);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) {
    ++entries;
  }
  // The one entry is card.state itself; a temporary left by either save would raise the count.
  EXPECT_EQ(entries, 1);
}

TEST_F(StateFileTest, DamagedFilesAreRefusedWithTheLine) {
  struct Row {
    const char* content;
    const char* error;
  };
  const Row rows[] = {
      {"something else\n", "is not a card-sim state file"},
      {"torvik-card-sim-state 1\nsum 72057594037927936\n", "line 2: bad value for 'sum'"},
      {"torvik-card-sim-state 1\ntries_left 3\ncolour blue\n", "line 3: unknown key 'colour'"},
      {"torvik-card-sim-state 1\ncard_key 0A0\n", "line 2: bad value for 'card_key'"},
      {"torvik-card-sim-state 1\ninternal_data_len 300\n", "line 2: bad value for 'internal_data_len'"},
  };
  for (const Row& row : rows) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before load_state opens it. Opening it also truncates what the previous row wrote.
    std::ofstream(path_) << row.content;
    auto loaded = load_state(path_);
    ASSERT_FALSE(loaded.has_value()) << row.content;
    EXPECT_NE(loaded.error().find(row.error), std::string::npos) << loaded.error();
  }
}

TEST_F(StateFileTest, SavingIntoAMissingFolderFailsAndSaysWhere) {
  auto s = factory_state();
  ASSERT_TRUE(s.has_value());
  // The parent folder is left out on purpose: save_state does not create it, and the error names
  // the temporary file, path plus ".tmp", since that is what it tries to create first.
  const std::string path = (dir_ / "no-such-folder" / "card.state").string();
  auto saved = save_state(path, *s);
  ASSERT_FALSE(saved.has_value());
  EXPECT_NE(saved.error().find("cannot create " + path + ".tmp"), std::string::npos) << saved.error();
}

}  // namespace
}  // namespace cardsim
