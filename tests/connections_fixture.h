#pragma once

#include "core/presentation/navigator.h"
#include "core/theme/app_tokens.h"
#include "fake_connection_repository.h"
#include "features/connections/presentation/connections_cubit.h"
#include "modal_buttons.h"
#include "test_support.h"

#include <QApplication>
#include <QPushButton>

namespace tarvik::test {

// A navigator in a shown window, a fake repository and the cubit over it,
// registered where the screens look them up.
struct ConnectionsFixture {
    std::shared_ptr<FakeConnectionRepository> repo = std::make_shared<FakeConnectionRepository>();
    std::shared_ptr<ConnectionsCubit> cubit;
    std::unique_ptr<Navigator> nav;

    ConnectionsFixture()
    {
        resetServices(std::nullopt);
        cubit = std::make_shared<ConnectionsCubit>(repo);
        ServiceLocator::instance().registerSingleton<ConnectionRepository>(repo);
        ServiceLocator::instance().registerSingleton<ConnectionsCubit>(cubit);
        AppTokens::apply(*qApp);
        nav = std::make_unique<Navigator>();
        nav->resize(900, 700);
        nav->show();
    }

    // The button with this text inside the top modal, or null.
    QPushButton* modalButton(const QString& text) const { return test::modalButton(*nav, text); }
};

} // namespace tarvik::test
