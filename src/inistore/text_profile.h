// The text INI format: lines kept byte for byte, only the lines an edit concerns change.
//
// Reading classifies each line (blank, comment, section header, entry, opaque); entries before
// the first header, entries of an empty-named section and opaque lines are kept but never read.
// Values and names may be written raw, as a u32: number or as an encoded $'...' string, whichever
// reads back identical.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inistore/profile.h"

namespace morvalen {

class TextProfile final : public Profile {
 public:
  /// Parses `bytes` as text. nullptr when they hold a NUL byte.
  static std::shared_ptr<const TextProfile> Parse(std::string bytes);

  ProfileFormat format() const override { return ProfileFormat::kText; }
  std::optional<std::string_view> Find(std::string_view application,
                                       std::string_view key) const override;
  /// The value of `key` in `application` as it is written in the file (blanks around it trimmed,
  /// nothing decoded), or nothing: tells the number form "u32:N" from raw text of the same bytes.
  std::optional<std::string_view> FindWritten(std::string_view application,
                                              std::string_view key) const;
  std::vector<std::string_view> Applications() const override;
  std::vector<std::string_view> Keys(std::string_view application) const override;
  EditResult Put(std::string_view application, std::string_view key, std::string_view value,
                 std::string& out) const override;
  EditResult DeleteKey(std::string_view application, std::string_view key,
                       std::string& out) const override;
  EditResult DeleteApplication(std::string_view application, std::string& out) const override;
  std::uint64_t PutSizeBound(std::string_view application, std::string_view key,
                             std::uint64_t value_size) const override;
  std::uint64_t DeleteSizeBound() const override { return content_.size(); }
  std::size_t MemoryUsage() const override;

  TextProfile() = default;  // use Parse
  TextProfile(const TextProfile&) = delete;
  TextProfile& operator=(const TextProfile&) = delete;

 private:
  // A byte string in content_ or, with kArenaBit set in offset, in arena_ (decoded text).
  struct Ref {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  enum class Kind : std::uint8_t { kBlank, kComment, kHeader, kEntry, kOpaque };
  static constexpr std::uint32_t kNoSection = 0xFFFFFFFFu;
  struct Line {
    std::uint32_t begin = 0;        // first byte
    std::uint32_t content_end = 0;  // before the line end
    std::uint32_t end = 0;          // after the line end
    Kind kind = Kind::kOpaque;
    std::uint32_t section = kNoSection;  // application of a header or entry (kNoSection: unread)
    Ref name;                            // section name or key
    Ref value;                           // value of an entry
    std::uint32_t value_begin = 0;       // the value's text in the line, replaced on update
    std::uint32_t value_end = 0;
  };
  struct AppKey {
    std::uint32_t application;
    std::string_view key;
    bool operator==(const AppKey&) const = default;
  };
  struct AppKeyHash {
    std::size_t operator()(const AppKey& k) const noexcept {
      return std::hash<std::string_view>()(k.key) ^
             (std::size_t{k.application} * 0x9E3779B97F4A7C15ull);
    }
  };

  std::string_view View(Ref ref) const;
  void ClassifyLine(Line& line, bool first);
  void BuildIndex();
  std::string_view LineEnding() const;  // the file's usual line end
  bool EndsWithLineEnd(const Line& line) const { return line.content_end != line.end; }
  std::uint32_t FindApplication(std::string_view application) const;
  // The new file with `text` inserted as a line after line `after`.
  void InsertLineAfter(std::size_t after, std::string_view text, std::string& out) const;
  // The new file without the lines marked in `remove`.
  void RemoveLines(const std::vector<bool>& remove, std::string& out) const;

  std::string content_;
  std::string arena_;
  std::vector<Line> lines_;
  std::vector<Ref> applications_;                 // in order of first occurrence
  std::vector<std::vector<std::uint32_t>> keys_;  // per application: entry lines
  std::unordered_map<std::string_view, std::uint32_t> application_index_;
  std::unordered_map<AppKey, std::uint32_t, AppKeyHash> entry_index_;  // -> first entry line
  std::size_t lf_endings_ = 0;
  std::size_t crlf_endings_ = 0;
};

}  // namespace morvalen
