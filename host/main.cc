#include <iostream>

int main() {
  std::cout << "Quillmoor starting" << std::endl;
  return 0;
}
