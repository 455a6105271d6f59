"""--reverse for the Python suites: their tests run last to first, which shows
that none of them passes only because another ran before it. (Debian's
pytest-random-order cannot run beside -p no:cacheprovider, which every suite
is run with.)"""


def add_option(parser):
    parser.addoption("--reverse", action="store_true",
                     help="run the tests in the reverse of their order")


def pytest_collection_modifyitems(config, items):
    if config.getoption("--reverse"):
        items.reverse()
