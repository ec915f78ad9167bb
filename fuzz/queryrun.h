// What the two whole-query targets share: the fixtures, a configuration folder with two saved
// aliases, a password for every query that asks, output that goes nowhere, and one run of a
// query as the command line or the page would run it.
#pragma once

#include <string>

namespace queryrun {

enum form { JSON, CSV, TABLE };

// Works among the fixtures (fuzzhelp::workAmongFixtures) with a configuration folder of its
// own, in which "people" names people.csv and "pets" names emp.csv read with a header.
void setUp(int* argc, char*** argv);

// Runs the query to its end in the form asked. A failure must be a user-facing message
// (std::invalid_argument); anything else is a finding, and so is an entry the query leaves in
// the registry. Afterwards the configuration folder holds its two aliases again, whatever
// the query added or dropped.
void run(const std::string& text, form f, bool debug);

} // namespace queryrun
