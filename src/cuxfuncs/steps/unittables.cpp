/*
 * Groups rows into a table per run of units of one instance: Unit opens a group and prints the one
 * before it, Add fills it, and Finish must be called to print the last.
 */
#include "cuxfuncs/steps/unittables.h"

#include <utility>

#include "sdk/screentext.h"

namespace cuxfuncs {

InstanceTables::InstanceTables(sdk::UI& ui, std::vector<std::string> headers)
    : m_ui(&ui), m_headers(std::move(headers)) {}

void InstanceTables::Unit(const std::string& instance) {
    // Testing m_table too lets the first unit open a group even if its instance is empty.
    if (m_table && instance == m_instance) return;
    if (m_table) {
        m_table->Print();
        m_ui->Say("");
    }
    m_table = m_ui->Table(m_headers);
    m_instance = instance;
    m_ui->Say(ServiceInstanceLine(instance));
}

void InstanceTables::Add(const std::vector<std::string>& cells) {
    if (m_table) m_table->Add(cells);
}

bool InstanceTables::Finish() {
    if (!m_table) return false;
    m_table->Print();
    m_table.reset();
    return true;
}

std::string ServiceInstanceLine(const std::string& instance) {
    return "SERVICE INSTANCE: " + sdk::EntityNameColor(instance);
}

}  // namespace cuxfuncs
