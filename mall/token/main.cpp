// Entry point of the operator's token tool (see mall_token.h).
#include <iostream>
#include <string>
#include <vector>

#include "mall/token/mall_token.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return mallsvc::token::RunMallToken(args, std::cout, std::cerr);
}
