// A table per service instance: crypto units are shown in the order given,
// and every run of consecutive units of one service instance gets its own
// heading and table. An instance whose units are not next to each other shows
// as several groups.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sdk/terminal.h"

namespace cuxfuncs {

class InstanceTables {
  public:
    InstanceTables(sdk::UI& ui, std::vector<std::string> headers);

    // Call before adding a unit's rows. When `instance` differs from the previous
    // unit's, the previous group's table is printed with an empty line after it,
    // then "SERVICE INSTANCE: " and the identifier start the new group.
    void Unit(const std::string& instance);
    void Add(const std::vector<std::string>& cells);
    // Prints the last group's table; false when there was no unit at all.
    bool Finish();

  private:
    sdk::UI* m_ui;
    std::vector<std::string> m_headers;
    std::unique_ptr<sdk::PrintableTable> m_table;
    std::string m_instance;
};

// "SERVICE INSTANCE: " and the identifier in entity-name colour.
std::string ServiceInstanceLine(const std::string& instance);

}  // namespace cuxfuncs
