/*
 * Prepares the environment first, then runs the application on the main thread.
 */
#include "app/run.hpp"

int main() {
    app_lib::prepare_environment();
    app_lib::run();
}
