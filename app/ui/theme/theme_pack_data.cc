/*
 * Converts theme packs between JSON values and the Parsed records, and colour texts into Color
 * values. ParsedThemeData::fromJson reads the required fields itself and hands sections to their
 * own fromJson; toJson goes the same way back and leaves out what is unset. Absent settings stay
 * absent here, because defaults are chosen when the theme is built. Colour texts are also kept as
 * text, so a malformed one is read without complaint and fails only when hexToColor is called on
 * it.
 */
#include "app/ui/theme/theme_pack_data.h"

#include <utility>

#include "platform/log/errors.h"

namespace qm::ui {

namespace {

// One table per record, in the order of the format: the reader and the
// writer walk the same table, so they cannot disagree on names or order.
template <class R, class M>
struct Member {
  const char* key;
  // A pointer to member, so one loop can serve a whole record: out.*(m.field) is out.primary for
  // the first scheme entry.
  M R::*field;
};

// The readers call this first, so that a list or a number in place of an object is reported by the
// section's name and not by the first key looked up.
void requireObject(const Value& json, std::string_view what) {
  if (!json.isMap()) {
    throw TypeError("expected map for " + std::string(what) + ", got " + std::string(json.kindName()));
  }
}

template <class R>
void readOptionalNumbers(const Value& json, R& out, std::initializer_list<Member<R, std::optional<double>>> members) {
  for (const auto& m : members) out.*(m.field) = json.optionalNumber(m.key);
}

// Writes no key for an absent text, not a null, so a written pack keeps the difference between set
// and unset.
void putText(ValueMapBuilder& b, const char* key, const std::optional<std::string>& v) {
  if (v) b.set(key, Value(*v));
}

void putNumber(ValueMapBuilder& b, const char* key, const std::optional<double>& v) {
  if (v) b.set(key, Value(*v));
}

template <class S>
void putSection(ValueMapBuilder& b, const char* key, const std::optional<S>& section) {
  // A section that is present but has no fields set is still written, and so it reads back as
  // present.
  if (section) b.set(key, section->toJson());
}

template <class S>
std::optional<S> readSection(const Value& json, const char* key) {
  // Points at the section's value rather than copying it; it is used up here, while json is still
  // alive.
  const Value* v = json.optionalMap(key);
  if (v == nullptr) return std::nullopt;
  return S::fromJson(*v);
}

using SchemeMember = Member<ParsedColorScheme, std::string>;
// The 29 colour roles, which are required without exception. A role added to ParsedColorScheme is
// neither read nor written until it has an entry here.
constexpr SchemeMember kSchemeMembers[] = {
    {"primary", &ParsedColorScheme::primary},
    {"onPrimary", &ParsedColorScheme::onPrimary},
    {"primaryContainer", &ParsedColorScheme::primaryContainer},
    {"onPrimaryContainer", &ParsedColorScheme::onPrimaryContainer},
    {"secondary", &ParsedColorScheme::secondary},
    {"onSecondary", &ParsedColorScheme::onSecondary},
    {"secondaryContainer", &ParsedColorScheme::secondaryContainer},
    {"onSecondaryContainer", &ParsedColorScheme::onSecondaryContainer},
    {"tertiary", &ParsedColorScheme::tertiary},
    {"onTertiary", &ParsedColorScheme::onTertiary},
    {"tertiaryContainer", &ParsedColorScheme::tertiaryContainer},
    {"onTertiaryContainer", &ParsedColorScheme::onTertiaryContainer},
    {"error", &ParsedColorScheme::error},
    {"onError", &ParsedColorScheme::onError},
    {"errorContainer", &ParsedColorScheme::errorContainer},
    {"onErrorContainer", &ParsedColorScheme::onErrorContainer},
    {"background", &ParsedColorScheme::background},
    {"onBackground", &ParsedColorScheme::onBackground},
    {"surface", &ParsedColorScheme::surface},
    {"onSurface", &ParsedColorScheme::onSurface},
    {"surfaceVariant", &ParsedColorScheme::surfaceVariant},
    {"onSurfaceVariant", &ParsedColorScheme::onSurfaceVariant},
    {"outline", &ParsedColorScheme::outline},
    {"outlineVariant", &ParsedColorScheme::outlineVariant},
    {"shadow", &ParsedColorScheme::shadow},
    {"scrim", &ParsedColorScheme::scrim},
    {"inverseSurface", &ParsedColorScheme::inverseSurface},
    {"onInverseSurface", &ParsedColorScheme::onInverseSurface},
    {"inversePrimary", &ParsedColorScheme::inversePrimary},
};

using CustomMember = Member<ParsedCustomColors, std::optional<std::string>>;
// Ten optional colours. createThemeDataFromParsed lists the same fields again for its own slots,
// so a new one has to be added there too.
constexpr CustomMember kCustomMembers[] = {
    {"success", &ParsedCustomColors::success},
    {"onSuccess", &ParsedCustomColors::onSuccess},
    {"glowPrimary", &ParsedCustomColors::glowPrimary},
    {"onGlowPrimary", &ParsedCustomColors::onGlowPrimary},
    {"glowSecondary", &ParsedCustomColors::glowSecondary},
    {"onGlowSecondary", &ParsedCustomColors::onGlowSecondary},
    {"accentText1", &ParsedCustomColors::accentText1},
    {"accentText2", &ParsedCustomColors::accentText2},
    {"surfaceVariantBorder", &ParsedCustomColors::surfaceVariantBorder},
    {"interactiveElementBorder", &ParsedCustomColors::interactiveElementBorder},
};

using ScreenMember = Member<ParsedThemeData, std::optional<ParsedScreenSpecificTheme>>;
// The eight screens that share one section type; the home screen has more settings and a type of
// its own, so it is handled outside this table.
constexpr ScreenMember kScreenMembers[] = {
    {"walletScreen", &ParsedThemeData::walletScreen},
    {"identityScreen", &ParsedThemeData::identityScreen},
    {"marketplaceScreen", &ParsedThemeData::marketplaceScreen},
    {"audiospaceScreen", &ParsedThemeData::audiospaceScreen},
    {"microblogScreen", &ParsedThemeData::microblogScreen},
    {"messagesScreen", &ParsedThemeData::messagesScreen},
    {"timestampScreen", &ParsedThemeData::timestampScreen},
    {"addressBookScreen", &ParsedThemeData::addressBookScreen},
};

}  // namespace

ParsedColorScheme ParsedColorScheme::fromJson(const Value& json) {
  requireObject(json, "\"colorScheme\"");
  ParsedColorScheme out;
  // Goes in table order and stops at the first role that fails, so a scheme with several gaps
  // reports only the first.
  for (const auto& m : kSchemeMembers) out.*(m.field) = json.requireText(m.key);
  return out;
}

Value ParsedColorScheme::toJson() const {
  ValueMapBuilder b;
  for (const auto& m : kSchemeMembers) b.set(m.key, Value(this->*(m.field)));
  // The builder is given up as an rvalue here, so it must not be used after this call.
  return std::move(b).buildValue();
}

ParsedCustomColors ParsedCustomColors::fromJson(const Value& json) {
  requireObject(json, "\"customColors\"");
  ParsedCustomColors out;
  for (const auto& m : kCustomMembers) out.*(m.field) = json.optionalText(m.key);
  return out;
}

Value ParsedCustomColors::toJson() const {
  ValueMapBuilder b;
  for (const auto& m : kCustomMembers) putText(b, m.key, this->*(m.field));
  return std::move(b).buildValue();
}

ParsedTypography ParsedTypography::fromJson(const Value& json) {
  requireObject(json, "\"typography\"");
  // An object without "fontFamily" still gives a present section; the theme factory checks both
  // levels before it falls back to its default font.
  return ParsedTypography{json.optionalText("fontFamily")};
}

Value ParsedTypography::toJson() const {
  ValueMapBuilder b;
  putText(b, "fontFamily", fontFamily);
  return std::move(b).buildValue();
}

// Stores the settings as read and fills in no defaults: a missing opacity stays unset here and
// becomes 1.0 only in the theme factory. Writing the record back therefore does not add settings
// that the pack never had.
ParsedComponentStyles ParsedComponentStyles::fromJson(const Value& json) {
  requireObject(json, "\"componentStyles\"");
  ParsedComponentStyles out;
  out.cardBorderRadius = json.optionalNumber("cardBorderRadius");
  out.cardElevation = json.optionalNumber("cardElevation");
  out.cardBorderColor = json.optionalText("cardBorderColor");
  out.cardBorderWidth = json.optionalNumber("cardBorderWidth");
  out.cardBackgroundColor = json.optionalText("cardBackgroundColor");
  out.cardBackgroundColorOpacity = json.optionalNumber("cardBackgroundColorOpacity");
  out.buttonBorderRadius = json.optionalNumber("buttonBorderRadius");
  out.inputFieldBorderRadius = json.optionalNumber("inputFieldBorderRadius");
  out.inputFieldFocusedBorderColor = json.optionalText("inputFieldFocusedBorderColor");
  out.inputFieldEnabledBorderColor = json.optionalText("inputFieldEnabledBorderColor");
  return out;
}

// There is no shared table for this record because it mixes texts and numbers, so each key is
// spelled here and in fromJson and the two must be changed together.
Value ParsedComponentStyles::toJson() const {
  ValueMapBuilder b;
  putNumber(b, "cardBorderRadius", cardBorderRadius);
  putNumber(b, "cardElevation", cardElevation);
  putText(b, "cardBorderColor", cardBorderColor);
  putNumber(b, "cardBorderWidth", cardBorderWidth);
  putText(b, "cardBackgroundColor", cardBackgroundColor);
  putNumber(b, "cardBackgroundColorOpacity", cardBackgroundColorOpacity);
  putNumber(b, "buttonBorderRadius", buttonBorderRadius);
  putNumber(b, "inputFieldBorderRadius", inputFieldBorderRadius);
  putText(b, "inputFieldFocusedBorderColor", inputFieldFocusedBorderColor);
  putText(b, "inputFieldEnabledBorderColor", inputFieldEnabledBorderColor);
  return std::move(b).buildValue();
}

ParsedOverlayPadding ParsedOverlayPadding::fromJson(const Value& json) {
  requireObject(json, "\"overlayPadding\"");
  ParsedOverlayPadding out;
  // The four sides are independent; a pack may give "top" alone, and the others stay unset instead
  // of becoming 0.
  readOptionalNumbers<ParsedOverlayPadding>(json, out,
                                            {{"top", &ParsedOverlayPadding::top},
                                             {"bottom", &ParsedOverlayPadding::bottom},
                                             {"left", &ParsedOverlayPadding::left},
                                             {"right", &ParsedOverlayPadding::right}});
  return out;
}

Value ParsedOverlayPadding::toJson() const {
  ValueMapBuilder b;
  putNumber(b, "top", top);
  putNumber(b, "bottom", bottom);
  putNumber(b, "left", left);
  putNumber(b, "right", right);
  return std::move(b).buildValue();
}

ParsedHomeScreenTheme ParsedHomeScreenTheme::fromJson(const Value& json) {
  requireObject(json, "\"homeScreen\"");
  ParsedHomeScreenTheme out;
  out.backgroundImageAsset = json.optionalText("backgroundImageAsset");
  out.overlayImageAsset = json.optionalText("overlayImageAsset");
  out.overlayAlignment = json.optionalText("overlayAlignment");
  out.overlayWidthFactor = json.optionalNumber("overlayWidthFactor");
  out.overlayHeightFactor = json.optionalNumber("overlayHeightFactor");
  out.overlayAspectRatio = json.optionalNumber("overlayAspectRatio");
  // The one nested section of the home screen; a malformed one fails the whole pack, as fromJson
  // throws through readSection.
  out.overlayPadding = readSection<ParsedOverlayPadding>(json, "overlayPadding");
  out.overlayMaxWidth = json.optionalNumber("overlayMaxWidth");
  out.overlayMaxHeight = json.optionalNumber("overlayMaxHeight");
  return out;
}

Value ParsedHomeScreenTheme::toJson() const {
  ValueMapBuilder b;
  putText(b, "backgroundImageAsset", backgroundImageAsset);
  putText(b, "overlayImageAsset", overlayImageAsset);
  putText(b, "overlayAlignment", overlayAlignment);
  putNumber(b, "overlayWidthFactor", overlayWidthFactor);
  putNumber(b, "overlayHeightFactor", overlayHeightFactor);
  putNumber(b, "overlayAspectRatio", overlayAspectRatio);
  putSection(b, "overlayPadding", overlayPadding);
  putNumber(b, "overlayMaxWidth", overlayMaxWidth);
  putNumber(b, "overlayMaxHeight", overlayMaxHeight);
  return std::move(b).buildValue();
}

ParsedScreenSpecificTheme ParsedScreenSpecificTheme::fromJson(const Value& json) {
  // One name serves the eight screens, so the message does not say which of them was malformed.
  requireObject(json, "a screen section");
  return ParsedScreenSpecificTheme{json.optionalText("backgroundImageAsset")};
}

Value ParsedScreenSpecificTheme::toJson() const {
  ValueMapBuilder b;
  putText(b, "backgroundImageAsset", backgroundImageAsset);
  return std::move(b).buildValue();
}

// The order of reading decides which error is reported. For {"name":"x","colorScheme":{}} the name
// passes and the missing "isDark" throws before the empty scheme is looked at. Keys not read here
// are ignored, and toJson does not bring them back.
ParsedThemeData ParsedThemeData::fromJson(const Value& json) {
  requireObject(json, "the theme pack");
  ParsedThemeData out;
  out.name = json.requireText("name");
  out.author = json.optionalText("author");
  out.version = json.optionalText("version");
  out.description = json.optionalText("description");
  out.isDark = json.requireBool("isDark");
  out.colorScheme = ParsedColorScheme::fromJson(json.requireMap("colorScheme"));
  out.customColors = readSection<ParsedCustomColors>(json, "customColors");
  out.typography = readSection<ParsedTypography>(json, "typography");
  out.componentStyles = readSection<ParsedComponentStyles>(json, "componentStyles");
  out.homeScreen = readSection<ParsedHomeScreenTheme>(json, "homeScreen");
  for (const auto& m : kScreenMembers) out.*(m.field) = readSection<ParsedScreenSpecificTheme>(json, m.key);
  return out;
}

Value ParsedThemeData::toJson() const {
  ValueMapBuilder b;
  // The three required fields come first and are set unconditionally; the optional ones follow,
  // each only if present.
  b.set("name", Value(name));
  b.set("isDark", Value(isDark));
  b.set("colorScheme", colorScheme.toJson());
  putText(b, "author", author);
  putText(b, "version", version);
  putText(b, "description", description);
  putSection(b, "customColors", customColors);
  putSection(b, "typography", typography);
  putSection(b, "componentStyles", componentStyles);
  putSection(b, "homeScreen", homeScreen);
  for (const auto& m : kScreenMembers) putSection(b, m.key, this->*(m.field));
  return std::move(b).buildValue();
}

// Reads hexadecimal digits as alpha, red, green, blue, with an optional '#'. "#00E5FF" becomes
// "ff#00E5FF", then "ff00E5FF", and gives 0xFF00E5FF; "#8000E5FF" has its own alpha and stays as
// it is.
Color hexToColor(std::string_view text) {
  std::string s(text);
  // Decided by length while the '#' is still there: 6 is the bare form and 7 the one with '#', and
  // both get full alpha. Other lengths get none, so "#FFF" gives 0x00000FFF.
  if (s.size() == 6 || s.size() == 7) s = "ff" + s;
  // Takes out the first '#' only; a second one fails as a digit below.
  if (auto hash = s.find('#'); hash != std::string::npos) s.erase(hash, 1);
  // Quotes the caller's text, not the rewritten s, so the message shows what the pack contains.
  auto fail = [&] { return FormatError("Invalid radix-16 number: \"" + std::string(text) + "\""); };
  // Sixteen digits are exactly 64 bits, so this limit keeps the sum below from overflowing.
  if (s.empty() || s.size() > 16) throw fail();
  std::uint64_t value = 0;
  for (char c : s) {
    int digit = 0;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      throw fail();
    }
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  // Keeps the lowest eight digits: for "1122334455" the leading 11 is dropped and the result is
  // 0x22334455.
  return Color(static_cast<std::uint32_t>(value & 0xFFFFFFFFu));
}

}  // namespace qm::ui
