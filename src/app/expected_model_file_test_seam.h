#pragma once
// TEST SEAM, for tests and the test harness only. Replaces the file a catalogue
// model is expected to be (digest and size), process wide, for the listing,
// the checksum check and downloads alike, so tests can serve generated files.
// The application never calls these functions, and no setting or command
// argument reaches them. Any thread.

#include "models/model_catalogue.h"

#include <string>

namespace dovoz::test_seam {

void set_expected_model_file_for_testing(std::string const& model_id, ExpectedModelFile expected);
void clear_expected_model_files_for_testing();

} // namespace dovoz::test_seam
