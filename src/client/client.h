// A client of the Morvalen protocol: one connection, one call per command.
//
// Callers deal in names and bytes; the client sends the selection commands (F, A, K), the window
// (O) and the hexadecimal coding itself, and reads the lists that empty names stand for. Every
// call returns a Result: on failure an Error whose kind tells what happened (the server answered
// "-", the connection was lost...). After kConnectionLost or kProtocol the connection is unusable
// and every later call fails the same way.
//
// A Client is used by one thread at a time. Selections are remembered so that a run of calls on
// one file sends each of F, A, K and O only when it changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/line_framer.h"
#include "client/result.h"
#include "client/tls_transport.h"
#include "client/transport.h"

namespace morvalen::client {

/// The port a server listens on unless configured otherwise.
inline constexpr std::uint16_t kDefaultPort = 3560;
/// Longest name (file, application, key, path) the server keeps; longer ones are refused here.
inline constexpr std::size_t kMaxNameLength = 512;

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{10000};  ///< per address, TCP and TLS handshakes
  /// The server greets at once; silence past this (or reply_timeout when shorter) is a port that
  /// is not the plain protocol's, most likely the TLS one.
  std::chrono::milliseconds greeting_timeout{2000};
  std::chrono::milliseconds reply_timeout{60000};  ///< for each reply (or listing line)
  /// Largest value Get accepts; a larger one is kProtocol (the reply line would be twice this).
  std::size_t max_value_bytes = 64u << 20;
  /// Set sends a value larger than this in several windows of this size (each W line holds two
  /// digits per byte and must fit the server's line limit, 16 MiB by default).
  std::size_t write_chunk_bytes = 4u << 20;
  /// TLS on the connection (the server's TLS port), verified against `host` as Connect gets it.
  TlsOptions tls;
};

/// An INI value's address: file (resolved against the working directory), application, key.
struct Item {
  std::string file;
  std::string application;
  std::string key;
};

/// A line of a listing: a name, and whether it is a directory (sent with a trailing "/").
struct ListEntry {
  std::string name;
  bool directory = false;
  bool operator==(const ListEntry&) const = default;
};

class Client {
 public:
  /// Connects to `host` (a name or a numeric address) and reads the greeting, trying every
  /// address the name resolves to in turn until one greets. kConnectFailed when none does.
  static Result<Client> Connect(const std::string& host, std::uint16_t port,
                                const ClientOptions& options = {});

  /// A client on an already connected transport whose greeting has not been read yet; call
  /// ReadGreeting first. For tests and unusual transports.
  Client(std::unique_ptr<Transport> transport, const ClientOptions& options);
  Client(Client&&) noexcept = default;
  Client& operator=(Client&&) noexcept = default;
  ~Client();

  /// Reads the greeting "+". kConnectFailed when something else (or nothing) arrives; the
  /// message says when it looks like the server's TLS port (a TLS record, or silence).
  Status ReadGreeting();
  /// Logs in. kLoginRefused when the server refuses the password (it answers after a pause).
  Status Login(std::string_view password);
  /// Ends the session politely (Q). The connection is closed afterwards either way.
  Status Quit();
  /// True when the server has closed the connection (an idle time-out) or it is unusable, found
  /// without waiting.
  bool PeerClosed();
  /// Sends, on this new connection, the lines that give `old`'s session its working directory and
  /// its file, application, key and window selections (accepted C, F, A, K and O lines, by
  /// commands or raw lines). Changes are never among them. kRefused when the server refuses one.
  Status RestoreSession(const Client& old);

  /// Sends one protocol line as it is and returns the reply lines without their CR LF: one line,
  /// or for a listing ("+" to L) the "+", the entries and the final empty line. The server's
  /// state changes behind the client's back, so the remembered selections are forgotten.
  Result<std::vector<std::string>> Raw(std::string_view line);

  // INI values. An empty application name stands for the list of applications, an empty key
  // name for the list of keys (see Applications, Keys).

  /// The whole value. kRefused when the file cannot be opened or the item does not exist.
  Result<std::string> Get(const Item& item);
  /// `limit` bytes (all when nullopt) of the value from `start` on; kRefused as Get.
  Result<std::string> GetWindow(const Item& item, std::uint32_t start,
                                std::optional<std::uint32_t> limit);
  /// The size of the value in bytes; kRefused as Get.
  Result<std::uint32_t> Size(const Item& item);
  /// Stores `value` as the whole value (created if missing). Names must not be empty.
  /// kRefused when the file cannot be opened or written.
  Status Set(const Item& item, std::string_view value);
  /// Writes `bytes` into the value at `start`: with `keep_rest` the bytes replace bytes in place
  /// and the rest of a longer value stays; otherwise the value ends right after them. Bytes
  /// between the old end and `start` become zero. One W line: `bytes` must fit the server's line
  /// limit.
  Status SetWindow(const Item& item, std::uint32_t start, std::string_view bytes, bool keep_rest);
  /// Deletes the key, or with an empty key the whole application. A missing one is no error.
  Status Delete(const Item& item);
  /// The application names of `file`, in the file's order (empty for an empty file).
  Result<std::vector<std::string>> Applications(const std::string& file);
  /// The key names of an application. kRefused when it has no keys or does not exist.
  Result<std::vector<std::string>> Keys(const std::string& file, const std::string& application);

  // Files and directories. Paths use "\" or "/" and drive letters ("C:\DATA"), relative to the
  // working directory, which starts at the virtual root "\" (its entries are the drives).

  /// Changes the working directory of this connection.
  Status ChangeDirectory(std::string_view path);
  /// The entries of a directory (no name or a trailing separator), the entries a pattern
  /// matches, one named entry, or the drives at the virtual root. Never refused: what does not
  /// exist is left out.
  Result<std::vector<ListEntry>> List(std::string_view path);
  Status MakeDirectory(std::string_view path);
  /// Renames or moves a file or directory; never replaces an existing `to`.
  Status Rename(std::string_view from, std::string_view to);
  /// Deletes a file or an empty directory.
  Status Remove(std::string_view path);
  /// Posts the named event (such as \SEM32\MYAPP\CHANGED). kRefused when no such event exists.
  Status PostEvent(std::string_view name);

 private:
  // A protocol exchange: sends `line` and LF, returns the reply line (starting with + or -).
  Result<std::string> Exchange(std::string_view line);
  // The next line from the server within the reply time-out.
  Result<std::string> ReadLine();
  // Exchange that turns "-" into kRefused with `refusal` as message.
  Status Expect(std::string_view line, std::string_view refusal);
  Status SelectItem(const Item& item);
  Status SelectWindow(std::uint32_t start, std::optional<std::uint32_t> limit);
  Result<std::string> ReadValue(const Item& item, std::string_view missing);
  Error Lost(std::string message);
  void Forget();
  // Notes that the server accepted (or refused) the selection or directory line `line`.
  void NoteSession(std::string_view line, bool accepted);

  // What RestoreSession re-applies. The directory lines are kept in order (C is relative to the
  // working directory) from the last absolute one on.
  struct Session {
    std::vector<std::string> directories;
    bool directories_lost = false;  // too many to keep: the working directory is not restored
    std::optional<std::string> file, application, key, window;
  };

  std::unique_ptr<Transport> transport_;
  ClientOptions options_;
  LineFramer framer_;
  std::optional<Error> broken_;  // set once the connection is unusable
  std::optional<std::string> file_, application_, key_;
  std::optional<std::pair<std::uint32_t, std::optional<std::uint32_t>>> window_;
  Session session_;
};

/// A description of `item` for messages: key 'K' of application 'A' in 'F'.
std::string Describe(const Item& item);

}  // namespace morvalen::client
