# The member tables of the tests are made with the same helpers as the members tool.
target_link_libraries(test_recipients PRIVATE sendmembers)
