// Logs the docker command line in to zephd's registry the way zephctl hands a token to the
// daemon, so that the image benchmark can run docker push / pull against the same registry:
// asks zephd (with the keys zephctl stored) for an image token and prints the reference, the
// registry address and the token, one a line, for `docker login --password-stdin`.
#include <iostream>

#include "api/types.h"
#include "base/error.h"
#include "commands/client_setup.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zeph_image_login NAME[:TAG] push|pull\n";
    return 2;
  }
  zeph::commands::ReqClient rc;
  if (zeph::Error err = zeph::commands::obtainReqClient(&rc)) {
    std::cerr << zeph::ErrorText(err) << "\n";
    return 1;
  }
  zeph::api::ImageTokenRet ret;
  if (zeph::Error err = rc.client->GetImageToken(rc.ctx, {argv[1], argv[2]}, &ret)) {
    std::cerr << zeph::ErrorText(err) << "\n";
    return 1;
  }
  std::cout << ret.ImageName << "\n" << ret.RegistryAddress << "\n" << ret.Token << "\n";
  return 0;
}
