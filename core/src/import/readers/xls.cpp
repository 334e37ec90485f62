#include "import/readers/common.hpp"
namespace tallo::import::detail {
std::unique_ptr<Workbook> open_xls(const std::string&) { fail("x"); }
}
