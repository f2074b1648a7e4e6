// The compiled-in application context: its fixed values, the updater's key and the default icon.
#include "torvik/shell/context.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "json/writer.hpp"

namespace torvik::shell {
namespace {

// Checks the values that generate_context() returns: the fixed settings, the updater's plugin
// configuration and the pixels of the default icon. Each test builds a context of its own and
// stops at an ASSERT when a later line would read through a missing value. The updater test
// decodes twice with base64_decode, first the configured text into a two-line key file, then that
// file's second line into raw key bytes. The decoder returns an empty string for malformed input,
// which the checks that follow it reject.
std::string base64_decode(const std::string& text) {
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) {
    return {};
  }
  out.resize(static_cast<std::size_t>(n));
  // EVP_DecodeBlock keeps the zero bytes that the padding stands for.
  const std::size_t padding = text.ends_with("==") ? 2 : (text.ends_with("=") ? 1 : 0);
  out.resize(out.size() - padding);
  return out;
}

TEST(Context, ConfigurationAndPackage) {
  auto context = generate_context();
  ASSERT_TRUE(context) << context.error();
  const AppContext& c = *context;
  EXPECT_EQ(c.product_name, "torvik");
  EXPECT_EQ(c.version, "0.5.34");
  EXPECT_EQ(c.identifier, "rs.torvik.app");
  EXPECT_EQ(c.package.name, "torvik");
  EXPECT_EQ(c.package.version, "0.5.34");
  ASSERT_EQ(c.windows.size(), 1U);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_EQ(c.windows[0].title, "Torvik");
  EXPECT_EQ(c.windows[0].width, 800);
  EXPECT_EQ(c.windows[0].height, 600);
  EXPECT_EQ(c.windows[0].url, "index.html");
  EXPECT_EQ(c.content_security_policy, std::nullopt);
  EXPECT_EQ(c.development_url, std::nullopt);  // this is not a development build
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(c.web_build.public_server_api_path, "/api");
  EXPECT_EQ(c.web_build.public_desktop_auto_update_enabled, "false");
  EXPECT_TRUE(c.web_build.public_server_url.starts_with("https://"));
  // Compares addresses, not contents: the context must point at the one compiled list and not at a
  // copy.
  EXPECT_EQ(c.access, &compiled_access_list());
  EXPECT_EQ(c.manifests->size(), 15U);

  // The second half checks that the window and a working asset source survive the conversion into
  // the framework's configuration, where "/" must resolve to an HTML page.
  const app::AppConfig config = app_config(c);
  ASSERT_EQ(config.windows.size(), 1U);
  EXPECT_EQ(config.windows[0].label, "main");
  ASSERT_NE(config.assets, nullptr);
  auto entry = config.assets->resolve("/");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->mime, "text/html");
}

TEST(Context, UpdaterConfigurationIsTheOnlyPluginConfiguration) {
  auto context = generate_context();
  ASSERT_TRUE(context);
  const app::Json& plugins = context->plugin_config;
  ASSERT_TRUE(plugins.is_object());
  ASSERT_EQ(plugins.as_object().size(), 1U);
  const app::Json* updater = plugins.find("updater");
  ASSERT_NE(updater, nullptr);
  ASSERT_EQ(updater->as_object().size(), 2U);
  const auto& endpoints = updater->find("endpoints")->as_array();
  ASSERT_EQ(endpoints.size(), 1U);
  const std::string& url = endpoints[0].as_string();
  EXPECT_TRUE(url.starts_with("https://")) << url;
  EXPECT_TRUE(url.ends_with("/torvik-updates/desktop/releases/latest.json")) << url;
  EXPECT_EQ(url.find('{'), std::string::npos) << "no placeholders";

  // 152 characters of Base64 for the two lines of a Minisign public-key file.
  const std::string& pubkey = updater->find("pubkey")->as_string();
  ASSERT_EQ(pubkey.size(), 152U);
  const std::string file = base64_decode(pubkey);
  const std::string comment = "untrusted comment: minisign public key ";
  ASSERT_TRUE(file.starts_with(comment)) << file;
  const std::size_t newline = file.find('\n');
  // The prefix has 39 characters, so the newline must sit at index 55, leaving exactly 16 hex
  // digits, or 8 bytes, for the key id.
  ASSERT_EQ(newline, comment.size() + 16);
  const std::string key_id_hex = file.substr(comment.size(), 16);
  EXPECT_EQ(key_id_hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << key_id_hex;
  ASSERT_TRUE(file.ends_with("\n"));
  // Leaves out the comment line with its newline and also the final newline: 113 - 55 - 2 gives
  // the 56 characters expected below.
  const std::string key_line = file.substr(newline + 1, file.size() - newline - 2);
  ASSERT_EQ(key_line.size(), 56U);
  const std::string key = base64_decode(key_line);
  // Two bytes of algorithm, eight of key id and 32 of Ed25519 public key; 56 Base64 characters
  // without padding decode to exactly these 42.
  ASSERT_EQ(key.size(), 2U + 8U + 32U);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  // The comment names the key id as the little-endian number the key line carries.
  std::string id_from_key;
  // Walks the id at bytes 2 to 9 from last to first, since the most significant byte is stored
  // last but printed first.
  for (int i = 9; i >= 2; --i) {
    constexpr char kHex[] = "0123456789ABCDEF";
    // Without the unsigned cast, a byte such as 0xAB could be negative as a char and index outside
    // kHex; here it gives "A", then "B".
    const auto b = static_cast<unsigned char>(key[static_cast<std::size_t>(i)]);
    id_from_key += kHex[b >> 4];
    id_from_key += kHex[b & 0xF];
  }
  EXPECT_EQ(id_from_key, key_id_hex);
}

TEST(Context, DefaultWindowIcon) {
  auto context = generate_context();
  ASSERT_TRUE(context);
  const auto icon = context->default_window_icon;
  // 32 x 32 pixels of four bytes each; the pixel offsets below rely on this size.
  ASSERT_EQ(icon.size(), 4096U);
  auto pixel = [&](int x, int y) {
    // Rows follow one another without gaps, so pixel (3, 20) starts at (20 * 32 + 3) * 4 = 2572,
    // with its alpha in the fourth byte.
    const auto* p = &icon[static_cast<std::size_t>((y * 32 + x) * 4)];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{0, 0, 0, 0}));              // corner: transparent
  EXPECT_EQ(pixel(3, 20), (std::vector<int>{0x1F, 0x4E, 0x79, 255}));  // square
  EXPECT_EQ(pixel(15, 20), (std::vector<int>{255, 255, 255, 255}));    // letter
}

}  // namespace
}  // namespace torvik::shell
