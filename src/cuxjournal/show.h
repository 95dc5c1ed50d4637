// cux-journal show: the transcript a witness reads. Per run: when, who, which
// command on which units; per unit, in order, what was sent, who signed it
// (description and the start of the SKI), what the module answered (the
// verdict and its return codes); the run's outcome with each unit's fate; and
// the head digest last. It reads what it can and does not verify (verify does):
// lines it cannot read are named, not skipped in silence.
//
// Every text from the journal passes the control-character filter before it
// is shown; a text that is one line by nature stays on one line.
#pragma once

#include <istream>
#include <string>

namespace cuxjournal {

std::string ShowJournal(std::istream& in, const std::string& fileName);

}  // namespace cuxjournal
