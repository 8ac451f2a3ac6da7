/*
 * Forwards hover entry and exit as signals after the base button has handled them.
 */
#include "shell/mybutton.h"

MyButton::MyButton(QWidget *parent)
    : QPushButton(parent)
{
}

void MyButton::enterEvent(QEnterEvent *event)
{
    QPushButton::enterEvent(event);
    emit ChangePixmap();
}

void MyButton::leaveEvent(QEvent *event)
{
    QPushButton::leaveEvent(event);
    emit OnUpdatePixmap();
}
