# The built program end to end against the fake League Client and service.
