#include "lister/Program.h"
#include <cstdlib>
namespace eplist {
void Program::Main(const std::vector<std::string>&) { std::exit(0); }
}
