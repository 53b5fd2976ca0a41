namespace brindlecove::test {}
