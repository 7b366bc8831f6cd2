#include "app/run.hpp"

int main() { app_lib::run(); }
