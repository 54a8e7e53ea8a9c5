# The desktop application.
add_executable(halvorn src/desktop/main.cpp)
target_link_libraries(halvorn PRIVATE halvorn_core)
