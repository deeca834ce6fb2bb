// Addresses of the services and pages, made of fixed texts and the deployment settings.
#pragma once

#include <string>

namespace eplist {

std::string PageAddressPrefix();  // "https://" main site "/x/page/"
std::string ListDataEndpoint();   // list-data service, up to "&idlist="
std::string PlayInfoEndpoint();   // play-info service, up to "&cid="
std::string CoverEndpoint();      // international edition's cover service, up to "?cid="

}  // namespace eplist
