// Standard input, output and error as the tool expects them, whatever state it was started in.
#pragma once

namespace morvalen::client {

/// What OpenClosedStandardDescriptors found.
struct StandardDescriptors {
  bool output_closed = false;  ///< descriptor 1 was closed
};

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Called first thing in main:
/// otherwise the next descriptor opened (a socket) would take the free number and receive what is
/// meant for standard output or error. A closed standard output is reported so that writing
/// output fails as any other output error does.
StandardDescriptors OpenClosedStandardDescriptors();

}  // namespace morvalen::client
