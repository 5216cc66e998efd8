// Whether the standard streams are terminals, i.e. a person is at them.
#pragma once

namespace halvix_record {

bool StandardInputIsTerminal();
bool StandardOutputIsTerminal();
bool StandardErrorIsTerminal();

}  // namespace halvix_record
